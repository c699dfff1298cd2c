// Counts the pixels of one colour on an Xvfb screen, read from the XWD image
// that `Xvfb -fbdir` keeps in step with the screen. The end-to-end tests see
// the tray icon's phase colour this way: no other tool reads pixels back.
//
// Usage: screen_colour FILE RRGGBB   (prints the count)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::uint32_t big_endian_at(const std::vector<unsigned char>& bytes, std::size_t offset)
{
    return std::uint32_t(bytes[offset]) << 24 | std::uint32_t(bytes[offset + 1]) << 16
         | std::uint32_t(bytes[offset + 2]) << 8 | std::uint32_t(bytes[offset + 3]);
}

// The colour channel under `mask`, scaled to 8 bits.
unsigned channel(std::uint32_t pixel, std::uint32_t mask)
{
    if (mask == 0)
        return 0;
    int shift = 0;
    while (((mask >> shift) & 1) == 0)
        ++shift;
    const std::uint32_t max = mask >> shift;
    return unsigned(((pixel & mask) >> shift) * 255 / max);
}

int fail(const char* message)
{
    std::fprintf(stderr, "screen_colour: %s\n", message);
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return fail("usage: screen_colour FILE RRGGBB");
    const unsigned long wanted = std::strtoul(argv[2], nullptr, 16);

    std::ifstream file(argv[1], std::ios::binary);
    const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(file), {}};
    if (bytes.size() < 100)
        return fail("not an XWD image");

    // The XWD header: 25 big-endian 32-bit fields, then the window name.
    const std::uint32_t header_size = big_endian_at(bytes, 0);
    const std::uint32_t width = big_endian_at(bytes, 16);
    const std::uint32_t height = big_endian_at(bytes, 20);
    const std::uint32_t byte_order = big_endian_at(bytes, 28);  // 0: least significant byte first
    const std::uint32_t bits_per_pixel = big_endian_at(bytes, 44);
    const std::uint32_t bytes_per_line = big_endian_at(bytes, 48);
    const std::uint32_t red_mask = big_endian_at(bytes, 56);
    const std::uint32_t green_mask = big_endian_at(bytes, 60);
    const std::uint32_t blue_mask = big_endian_at(bytes, 64);
    const std::uint32_t colours = big_endian_at(bytes, 76);
    if (bits_per_pixel != 32)
        return fail("only 32 bits per pixel are read; start Xvfb with depth 24");

    const std::size_t pixels_at = std::size_t(header_size) + std::size_t(colours) * 12;
    if (bytes.size() < pixels_at + std::size_t(bytes_per_line) * height)
        return fail("the image is cut short");

    long count = 0;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const unsigned char* p = &bytes[pixels_at + std::size_t(y) * bytes_per_line + std::size_t(x) * 4];
            const std::uint32_t pixel = byte_order == 0
                ? std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24
                : std::uint32_t(p[3]) | std::uint32_t(p[2]) << 8 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[0]) << 24;
            const unsigned long rgb = channel(pixel, red_mask) << 16 | channel(pixel, green_mask) << 8
                                    | channel(pixel, blue_mask);
            count += rgb == wanted;
        }
    }
    std::printf("%ld\n", count);
    return 0;
}
