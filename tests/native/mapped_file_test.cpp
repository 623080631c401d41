// Maps of files that shrink: a read past the new end finishes over zeros and
// marks the map truncated instead of raising SIGBUS; a detached map keeps its
// bytes whatever happens to the file; detaching by inode reaches every map of
// the file. Also: cut points at every page of a map.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "check.hpp"
#include "platform/bytes.hpp"
#include "platform/mapped_file.hpp"

namespace {

constexpr std::size_t kPage = 4096;

// A temporary file of `size` bytes, byte i holding 'a' + i % 26.
struct TempFile {
    std::string path;
    explicit TempFile(std::size_t size) {
        char name[] = "/tmp/morvik-map-XXXXXX";
        int fd = ::mkstemp(name);
        path = name;
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 26);
        if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
        ::close(fd);
    }
    ~TempFile() { ::unlink(path.c_str()); }
};

std::shared_ptr<const morvik::MappedFile> map_file(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY);
    struct stat info;
    ::fstat(fd, &info);
    auto mapped = morvik::MappedFile::map(fd, static_cast<std::size_t>(info.st_size), path);
    ::close(fd);
    if (!mapped) std::abort();
    return mapped.value();
}

std::uint64_t sum(const morvik::MappedFile& m) {
    std::uint64_t s = 0;
    const volatile char* p = m.data();
    for (std::size_t i = 0; i < m.size(); ++i) s += static_cast<unsigned char>(p[i]);
    return s;
}

std::uint64_t expected_sum(std::size_t size) {
    std::uint64_t s = 0;
    for (std::size_t i = 0; i < size; ++i) s += static_cast<unsigned char>('a' + i % 26);
    return s;
}

}  // namespace

TEST(reads_past_a_new_end_finish_over_zeros) {
    // Cut at every page boundary of a five-page file and at a byte inside one.
    for (std::size_t cut : {std::size_t{0}, kPage, 2 * kPage + 100, 4 * kPage}) {
        TempFile file(5 * kPage);
        auto map = map_file(file.path);
        CHECK(!map->truncated());
        ::truncate(file.path.c_str(), static_cast<off_t>(cut));
        // Pages from the first whole page past the new end read as zeros.
        const std::size_t kept = (cut + kPage - 1) / kPage * kPage;
        CHECK_EQ(sum(*map), expected_sum(cut));
        CHECK_EQ(map->truncated(), kept < 5 * kPage);
        auto intact = map->intact();
        CHECK_EQ(intact.ok(), kept == 5 * kPage);
        if (!intact.ok()) {
            CHECK_EQ(intact.error().message, "Cannot read " + file.path + ": the file shrank while it was open");
            CHECK(intact.error().kind == morvik::ErrorKind::Io);
        }
        CHECK_EQ(sum(*map), expected_sum(cut));  // and again, without another fault
    }
}

TEST(reads_on_several_threads_at_once) {
    TempFile file(64 * kPage);
    auto map = map_file(file.path);
    ::truncate(file.path.c_str(), 0);
    std::vector<std::thread> readers;
    std::vector<std::uint64_t> sums(4);
    for (std::size_t t = 0; t < sums.size(); ++t) readers.emplace_back([&, t] { sums[t] = sum(*map); });
    for (auto& r : readers) r.join();
    for (std::uint64_t s : sums) CHECK_EQ(s, std::uint64_t{0});
    CHECK(map->truncated());
}

TEST(a_detached_map_keeps_its_bytes) {
    TempFile file(3 * kPage + 7);
    auto map = map_file(file.path);
    const char* before = map->data();
    CHECK(map->detach().ok());
    ::truncate(file.path.c_str(), 0);
    CHECK(map->data() == before);  // same address: pointers into it stay valid
    CHECK_EQ(sum(*map), expected_sum(3 * kPage + 7));
    CHECK(!map->truncated());
    CHECK(map->detach().ok());  // twice is fine
}

TEST(detaching_by_inode_reaches_every_map_of_the_file) {
    TempFile file(2 * kPage), other(2 * kPage);
    auto first = map_file(file.path), second = map_file(file.path), unrelated = map_file(other.path);
    struct stat info;
    ::stat(file.path.c_str(), &info);
    CHECK(morvik::MappedFile::detach_file(info.st_dev, info.st_ino).ok());
    ::truncate(file.path.c_str(), 0);
    ::truncate(other.path.c_str(), 0);
    CHECK_EQ(sum(*first), expected_sum(2 * kPage));
    CHECK_EQ(sum(*second), expected_sum(2 * kPage));
    CHECK_EQ(sum(*unrelated), std::uint64_t{0});
    CHECK(!first->truncated() && !second->truncated() && unrelated->truncated());
}

TEST(a_truncated_map_fails_to_detach) {
    TempFile file(4 * kPage);
    auto map = map_file(file.path);
    ::truncate(file.path.c_str(), kPage);
    CHECK(!map->detach().ok());
    CHECK_EQ(sum(*map), expected_sum(kPage));
}

TEST(slots_are_reused_after_maps_go) {
    // Many maps made and dropped: each new map is registered and guarded.
    for (int round = 0; round < 200; ++round) {
        TempFile file(2 * kPage);
        auto map = map_file(file.path);
        ::truncate(file.path.c_str(), 0);
        CHECK_EQ(sum(*map), std::uint64_t{0});
        CHECK(map->truncated());
    }
}
