// Writes its arguments (after the output file name), NUL-terminated, to the
// file named by its first argument; exits with the argument count.
// With the single argument "--list-fds" it writes the numbers of its open
// descriptors instead, one per line.
#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc < 2)
        return 255;
    std::FILE* out = std::fopen(argv[1], "wb");
    if (!out)
        return 254;
    if (argc == 3 && std::strcmp(argv[2], "--list-fds") == 0) {
        DIR* fds = opendir("/proc/self/fd");
        const int own = fds ? dirfd(fds) : -1;
        while (dirent* entry = fds ? readdir(fds) : nullptr) {
            if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == own)
                continue;
            std::fprintf(out, "%s\n", entry->d_name);
        }
        if (fds)
            closedir(fds);
        std::fclose(out);
        return 0;
    }
    for (int i = 2; i < argc; ++i)
        std::fwrite(argv[i], 1, std::strlen(argv[i]) + 1, out);
    std::fclose(out);
    return argc - 2;
}
