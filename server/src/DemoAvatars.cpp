/*
 * Paints a round badge for a person id into an RGBA pixel buffer, has libpng encode it into a
 * string, and gives the demo accounts without a picture such a badge. The account's record is
 * copied under the state's lock, the drawing and storing run with the lock released, and the lock
 * is taken again to set the picture's address. The profile is saved last, so only a committed file
 * gets into it.
 */
#include "DemoAvatars.h"

#include "DemoCorp.h"

#include <png.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace ZelkStandIn {

namespace {

struct Rgb {
    uint8_t r, g, b;
};

const Rgb kPalette[] = {{0x2F, 0x80, 0xED}, {0x22, 0xC5, 0x5E}, {0xF5, 0x9E, 0x0B}, {0xE5, 0x48, 0x4D},
                        {0x8B, 0x5C, 0xF6}, {0x14, 0xB8, 0xA6}, {0xEC, 0x48, 0x99}, {0x64, 0x74, 0x8B}};

// libpng hands over the encoded bytes piece by piece; its io pointer is the string that
// png_set_write_fn was given.
void WriteBytes(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<std::string*>(png_get_io_ptr(png));
    out->append(reinterpret_cast<const char*>(data), length);
}

// Must be passed although it does nothing: without a flush function libpng uses its default, which
// takes the io pointer for a FILE.
void Flush(png_structp) {}

} // namespace

std::string DrawDemoAvatar(int pid, int size)
{
    // Eight colours, so pid 10 gets entry 2, and ids eight apart share one.
    const Rgb back = kPalette[static_cast<size_t>(pid) % (sizeof kPalette / sizeof kPalette[0])];
    const double r = size / 2.0;
    std::vector<uint8_t> pixels(static_cast<size_t>(size) * static_cast<size_t>(size) * 4);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            // Pixel centres are sampled. u and v run from 0 to 1, so the figure scales with size,
            // while dx and dy stay in pixels.
            const double u = (x + 0.5) / size, v = (y + 0.5) / size;
            const double dx = x + 0.5 - r, dy = y + 0.5 - r;
            uint8_t* p = &pixels[(static_cast<size_t>(y) * static_cast<size_t>(size) + static_cast<size_t>(x)) * 4];
            if (dx * dx + dy * dy > r * r) {
                p[0] = p[1] = p[2] = p[3] = 0;
                continue;
            }
            // A circle of radius about 0.17 above an ellipse whose top lies at v = 0.58; the
            // badge's edge cuts the ellipse off below.
            const bool head = (u - 0.5) * (u - 0.5) + (v - 0.38) * (v - 0.38) <= 0.03;
            const bool body = ((u - 0.5) / 0.3) * ((u - 0.5) / 0.3) + ((v - 0.9) / 0.32) * ((v - 0.9) / 0.32) <= 1;
            // A lighter band shifts by person, so that neighbours differ.
            const bool band = std::fmod(u + v + (pid % 5) * 0.13, 0.5) < 0.08;
            Rgb c = head || body ? Rgb{0xFF, 0xFF, 0xFF} : back;
            // Halfway to white: a channel of 47 becomes 151.
            if (!head && !body && band)
                c = Rgb{static_cast<uint8_t>((back.r + 255) / 2), static_cast<uint8_t>((back.g + 255) / 2),
                        static_cast<uint8_t>((back.b + 255) / 2)};
            p[0] = c.r;
            p[1] = c.g;
            p[2] = c.b;
            p[3] = 0xFF;
        }
    }
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return std::string();
    }
    // libpng reports errors by jumping back here, so this has to precede the calls that write; a
    // failure gives an empty string.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return std::string();
    }
    png_set_write_fn(png, &out, WriteBytes, Flush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(size), static_cast<png_uint_32>(size), 8, PNG_COLOR_TYPE_RGBA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < size; ++y)
        png_write_row(png, &pixels[static_cast<size_t>(y) * static_cast<size_t>(size) * 4]);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

int StoreDemoAvatars(StandInState& state, FileStore& store, int accounts)
{
    if (!store.Enabled())
        return 0;
    int drawn = 0;
    for (int n = 1; n <= accounts; ++n) {
        const int pid = DemoCorp::kFirstUserId + n - 1;
        Zelk::UserSummary user;
        Zelk::UserDetailInfo detail;
        {
            std::lock_guard<std::mutex> lock(state.mutex);
            const int index = state.corp.IndexOfUser(pid);
            // Accounts that have a picture are passed over, so a repeated run draws only the
            // missing ones.
            if (index < 0 || !state.corp.users[static_cast<size_t>(index)].icon_url.empty())
                continue;
            user = state.corp.users[static_cast<size_t>(index)];
            detail = state.corp.userDetails[static_cast<size_t>(index)];
        }
        const std::string picture = DrawDemoAvatar(pid);
        // A failed drawing or store ends the whole run; the pictures finished before it stay and
        // are counted.
        if (picture.empty())
            return drawn;
        const std::string fileId =
            store.book.NewFile(pid, store.PickStorage(), static_cast<int64_t>(picture.size()));
        StoredFile file;
        if (!store.book.Find(fileId, file) || !store.WriteAt(file, 0, picture) || !store.Commit(fileId, file))
            return drawn;
        user.icon_url = fileId;
        {
            std::lock_guard<std::mutex> lock(state.mutex);
            // Looked up again, as the lock was free in the meantime.
            state.corp.users[static_cast<size_t>(state.corp.IndexOfUser(pid))].icon_url = fileId;
        }
        state.accounts.SaveProfile(user, detail);
        ++drawn;
    }
    return drawn;
}

} // namespace ZelkStandIn
