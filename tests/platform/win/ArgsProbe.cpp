// Writes its arguments (after the output file name), NUL-terminated, to the
// file named by its first argument; exits with the argument count.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc < 2)
        return 255;
    std::FILE* out = std::fopen(argv[1], "wb");
    if (!out)
        return 254;
    for (int i = 2; i < argc; ++i)
        std::fwrite(argv[i], 1, std::strlen(argv[i]) + 1, out);
    std::fclose(out);
    return argc - 2;
}
