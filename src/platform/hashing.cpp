#include "platform/hashing.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace morvik {

namespace {

std::uint64_t draw_seed() {
    std::uint64_t seed = 0;
    unsigned char* out = reinterpret_cast<unsigned char*>(&seed);
    std::size_t got = 0;
    while (got < sizeof seed) {
        ssize_t n = ::getrandom(out + got, sizeof seed - got, 0);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    if (got < sizeof seed) {
        // Kernels without getrandom: the device, then a clock as last resort.
        int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            while (got < sizeof seed) {
                ssize_t n = ::read(fd, out + got, sizeof seed - got);
                if (n > 0) {
                    got += static_cast<std::size_t>(n);
                } else if (!(n < 0 && errno == EINTR)) {
                    break;
                }
            }
            ::close(fd);
        }
        if (got < sizeof seed) {
            seed ^= static_cast<std::uint64_t>(
                std::chrono::high_resolution_clock::now().time_since_epoch().count());
            seed ^= static_cast<std::uint64_t>(::getpid()) << 32;
        }
    }
    return mix64(seed);
}

inline std::uint64_t load64(const unsigned char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline std::uint64_t load32(const unsigned char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The 128-bit product of two words folded to 64 bits: every input bit
// reaches the middle of the result.
inline std::uint64_t fold_multiply(std::uint64_t a, std::uint64_t b) {
    unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
    return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}

constexpr std::uint64_t kOdd1 = 0x9e3779b97f4a7c15ULL;
constexpr std::uint64_t kOdd2 = 0xd6e8feb86659fd93ULL;
constexpr std::uint64_t kOdd3 = 0xa0761d6478bd642fULL;

}  // namespace

std::uint64_t process_hash_seed() {
    static const std::uint64_t seed = draw_seed();
    return seed;
}

std::uint64_t hash_bytes(const void* data, std::size_t len, std::uint64_t seed) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    // Both multiplicands carry secret state, so no chosen input word can
    // zero a product and wipe what came before it.
    const std::uint64_t key = mix64(seed ^ kOdd2);
    std::uint64_t h = seed ^ fold_multiply(len ^ kOdd1, key ^ kOdd3);
    std::size_t left = len;
    while (left > 16) {
        h = fold_multiply(load64(p) ^ h ^ kOdd1, load64(p + 8) ^ key);
        p += 16;
        left -= 16;
    }
    // The last 1..16 bytes; reads may overlap bytes already mixed, which is
    // harmless because the length went in first.
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    if (left >= 8) {
        a = load64(p);
        b = load64(p + left - 8);
    } else if (left >= 4) {
        a = load32(p);
        b = load32(p + left - 4);
    } else if (left > 0) {
        a = (std::uint64_t{p[0]} << 16) | (std::uint64_t{p[left / 2]} << 8) | p[left - 1];
    }
    h = fold_multiply(a ^ h ^ kOdd2, b ^ key ^ kOdd1);
    return mix64(h ^ len);
}

}  // namespace morvik
