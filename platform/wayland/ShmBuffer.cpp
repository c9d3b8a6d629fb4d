/*
 * Shares pixel memory with the compositor. create() makes a memfd, maps it here and hands it over
 * as a wl_shm pool with one buffer in it, so what fill() or a caller writes through pixels() lands
 * in the memory the compositor reads. Writing shows nothing by itself: attaching and committing
 * the buffer is up to the caller.
 */
#include "platform/wayland/ShmBuffer.h"

#include <wayland-client.h>

#include <algorithm>
#include <limits>
#include <sys/mman.h>
#include <unistd.h>

namespace lumerest::wayland {

std::unique_ptr<ShmBuffer> ShmBuffer::create(wl_shm* shm, std::int32_t width, std::int32_t height,
                                             Format format)
{
    // Keeps width * 4 * height within int32, the type the pool size is passed in. Dividing keeps
    // the test itself from overflowing: at height 1080 the widest allowed is 497102.
    if (shm == nullptr || width <= 0 || height <= 0 ||
        width > std::numeric_limits<std::int32_t>::max() / 4 / height) {
        return nullptr;
    }
    const std::int32_t stride = width * 4;
    const auto size = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height);
    const int fd = ::memfd_create("lumerest-buffer", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) {
        return nullptr;
    }
    // A new memfd has length 0, and touching mapped pages past the end of the file would raise
    // SIGBUS.
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
        ::close(fd);
        return nullptr;
    }
    void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) {
        ::close(fd);
        return nullptr;
    }
    wl_shm_pool* pool = wl_shm_create_pool(shm, fd, static_cast<std::int32_t>(size));
    ::close(fd);
    std::unique_ptr<ShmBuffer> result(new ShmBuffer());
    result->buffer_ = wl_shm_pool_create_buffer(pool, 0, width, height, stride,
                                                format == Format::xrgb8888 ? WL_SHM_FORMAT_XRGB8888
                                                                           : WL_SHM_FORMAT_ARGB8888);
    // The buffer keeps the pool's memory.
    wl_shm_pool_destroy(pool);
    result->pixels_ = static_cast<std::uint32_t*>(mapped);
    result->size_ = size;
    result->width_ = width;
    result->height_ = height;
    return result;
}

ShmBuffer::~ShmBuffer()
{
    if (buffer_ != nullptr) {
        wl_buffer_destroy(buffer_);
    }
    if (pixels_ != nullptr) {
        ::munmap(pixels_, size_);
    }
}

void ShmBuffer::fill(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                     std::uint32_t pixel)
{
    // Clips by edges: in a buffer 100 wide, x = -10 with width 30 gives left 0 and right 20.
    const std::int32_t left = std::clamp(x, 0, width_);
    const std::int32_t top = std::clamp(y, 0, height_);
    const std::int32_t right = std::clamp(x + width, 0, width_);
    const std::int32_t bottom = std::clamp(y + height, 0, height_);
    for (std::int32_t row = top; row < bottom; ++row) {
        // Rows lie width_ pixels apart, as the stride has no padding.
        std::uint32_t* line = pixels_ + static_cast<std::ptrdiff_t>(row) * width_;
        std::fill(line + left, line + right, pixel);
    }
}

} // namespace lumerest::wayland
