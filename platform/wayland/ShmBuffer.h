#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

struct wl_buffer;
struct wl_shm;

namespace lumerest::wayland {

// One wl_shm buffer in a memfd of its own, mapped for drawing. A fresh one is all zero: black
// in XRGB8888, transparent in ARGB8888. Destroying it while the compositor still reads it is
// allowed: it is then released when the compositor lets go.
class ShmBuffer {
public:
    enum class Format : std::uint32_t { argb8888 = 0, xrgb8888 = 1 };

    // Empty when the memory or the buffer cannot be had.
    [[nodiscard]] static std::unique_ptr<ShmBuffer> create(wl_shm* shm, std::int32_t width,
                                                           std::int32_t height, Format format);
    ShmBuffer(const ShmBuffer&) = delete;
    ShmBuffer& operator=(const ShmBuffer&) = delete;
    ~ShmBuffer();

    [[nodiscard]] wl_buffer* buffer() const { return buffer_; }
    [[nodiscard]] std::int32_t width() const { return width_; }
    [[nodiscard]] std::int32_t height() const { return height_; }
    [[nodiscard]] std::uint32_t* pixels() const { return pixels_; }
    // Paints the rectangle (clipped to the buffer) with one 0xAARRGGBB value.
    void fill(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height, std::uint32_t pixel);

private:
    ShmBuffer() = default;

    wl_buffer* buffer_ = nullptr;
    std::uint32_t* pixels_ = nullptr;
    std::size_t size_ = 0;
    std::int32_t width_ = 0;
    std::int32_t height_ = 0;
};

} // namespace lumerest::wayland
