// Whole-file replacement: a file written from many pieces (more than one
// gathered write can take, empty ones among them) holds exactly their bytes
// in order, and several files replaced together all change or none does.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "check.hpp"
#include "platform/atomic_write.hpp"
#include "platform/bytes.hpp"
#include "platform/fd_io.hpp"

namespace {

std::string temp_folder() {
    char name[] = "/tmp/morvik-atomic-XXXXXX";
    const char* made = ::mkdtemp(name);
    return made ? std::string(made) : std::string("/tmp");
}

std::string file_bytes(const std::string& path) {
    auto back = morvik::read_whole_file(path);
    return back.ok() ? std::string(back.value().begin(), back.value().end()) : std::string("<unreadable>");
}

// `count` pieces of random bytes, one in `empty_one_in` of them empty and
// the others shorter than `max_size`.
std::vector<std::string> random_pieces(unsigned seed, int count, unsigned empty_one_in, unsigned max_size) {
    std::mt19937 rng(seed);
    std::vector<std::string> pieces;
    for (int i = 0; i < count; ++i) {
        const std::size_t n = rng() % empty_one_in == 0 ? 0 : rng() % max_size;
        std::string piece(n, '\0');
        for (char& c : piece) c = static_cast<char>(rng());
        pieces.push_back(std::move(piece));
    }
    return pieces;
}

}  // namespace

// The streaming write cuts pieces at window edges that fall anywhere: inside
// a piece, on its first or last byte, inside an empty run, at the very end.
TEST(streaming_write_cuts_pieces_at_any_window) {
    const std::string folder = temp_folder();
    std::vector<std::string> storage = random_pieces(11, 400, 4, 40);
    storage.push_back(std::string(1000, 'x'));  // one piece spanning many windows
    std::vector<std::string_view> pieces(storage.begin(), storage.end());
    std::string expected;
    for (const std::string& p : storage) expected += p;
    const std::string path = folder + "/streamed";
    for (std::size_t window : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{64}, std::size_t{4096},
                               expected.size() / 2, expected.size() / 2 + 1, expected.size() + 1}) {
        morvik::fdio::Descriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
        CHECK(fd.get() >= 0);
        CHECK(morvik::fdio::write_all_streaming(fd.get(), std::span<const std::string_view>(pieces), window).ok());
        CHECK(fd.close().ok());
        CHECK(file_bytes(path) == expected);
    }
    ::unlink(path.c_str());
    ::rmdir(folder.c_str());
}

TEST(atomic_write_many_pieces) {
    const std::string folder = temp_folder();
    const std::vector<std::string> storage = random_pieces(7, 1500, 5, 300);
    std::vector<std::string_view> pieces(storage.begin(), storage.end());
    std::string expected;
    for (const std::string& p : storage) expected += p;
    const std::string path = folder + "/pieces";
    CHECK(morvik::write_file_atomic(path, std::span<const std::string_view>(pieces)).ok());
    auto back = morvik::read_whole_file(path);
    CHECK(back.ok());
    if (back.ok()) CHECK(std::string(back.value().begin(), back.value().end()) == expected);
    ::unlink(path.c_str());
    ::rmdir(folder.c_str());
}

TEST(atomic_write_files_all_or_nothing) {
    const std::string folder = temp_folder();
    const std::string a = folder + "/a", b = folder + "/b", dir = folder + "/dir";
    CHECK(morvik::write_file_atomic(a, std::string_view("old a")).ok());
    CHECK(morvik::write_file_atomic(b, std::string_view("old b")).ok());
    CHECK(::mkdir(dir.c_str(), 0755) == 0);
    // The third target is a folder: nothing may be replaced.
    const morvik::FileWrite refused[] = {{a, "new a"}, {b, "new b"}, {dir, "x"}};
    CHECK(!morvik::write_files_atomic(refused).ok());
    auto read = [](const std::string& p) {
        auto r = morvik::read_whole_file(p);
        return r.ok() ? std::string(r.value().begin(), r.value().end()) : std::string("?");
    };
    CHECK(read(a) == "old a" && read(b) == "old b");
    const morvik::FileWrite both[] = {{a, "new a"}, {b, "new b"}};
    CHECK(morvik::write_files_atomic(both).ok());
    CHECK(read(a) == "new a" && read(b) == "new b");
    ::unlink(a.c_str());
    ::unlink(b.c_str());
    ::rmdir(dir.c_str());
    ::rmdir(folder.c_str());
}

namespace {

std::vector<std::string> folder_entries(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// Both durabilities replace a file the same way for everyone who looks: the
// new bytes under the name, the old file's permission bits, a descriptor
// opened on the old file still reading the old bytes, a link followed to the
// file it names, a hard-linked file rewritten where it is, and nothing left
// behind in the folder.
TEST(replacing_a_file_at_either_durability) {
    for (morvik::Durability durability : {morvik::Durability::Flushed, morvik::Durability::Cached}) {
        const std::string folder = temp_folder();
        const std::string target = folder + "/target", link = folder + "/link", twin = folder + "/twin";
        CHECK(morvik::write_file_atomic(target, std::string_view("old bytes"), durability).ok());
        CHECK(::chmod(target.c_str(), 0640) == 0);
        const int old_fd = ::open(target.c_str(), O_RDONLY);
        CHECK(old_fd >= 0);

        CHECK(morvik::write_file_atomic(target, std::string_view("new"), durability).ok());
        CHECK(file_bytes(target) == "new");
        struct stat info;
        CHECK(::stat(target.c_str(), &info) == 0 && (info.st_mode & 07777) == 0640);
        char old[16] = {};
        CHECK(::pread(old_fd, old, sizeof old, 0) == 9 && std::string(old) == "old bytes");
        ::close(old_fd);
        CHECK(folder_entries(folder) == std::vector<std::string>{"target"});

        CHECK(::symlink("target", link.c_str()) == 0);
        CHECK(morvik::write_file_atomic(link, std::string_view("through the link"), durability).ok());
        CHECK(file_bytes(target) == "through the link");
        CHECK(::lstat(link.c_str(), &info) == 0 && S_ISLNK(info.st_mode));

        CHECK(::link(target.c_str(), twin.c_str()) == 0);
        CHECK(morvik::write_file_atomic(target, std::string_view("shared"), durability).ok());
        CHECK(file_bytes(twin) == "shared");
        CHECK(folder_entries(folder) == (std::vector<std::string>{"link", "target", "twin"}));

        const morvik::FileWrite both[] = {{target, "one"}, {folder + "/fresh", "two"}};
        CHECK(morvik::write_files_atomic(both, durability).ok());
        CHECK(file_bytes(twin) == "one" && file_bytes(folder + "/fresh") == "two");
        CHECK(folder_entries(folder) == (std::vector<std::string>{"fresh", "link", "target", "twin"}));
        for (const std::string& name : folder_entries(folder)) ::unlink((folder + "/" + name).c_str());
        ::rmdir(folder.c_str());
    }
}

// The whole-file read cut into pieces of every size puts each byte where
// the file holds it, pieces of one byte and a piece larger than the file
// included.
TEST(whole_file_read_in_pieces) {
    const std::string folder = temp_folder();
    const std::string path = folder + "/file";
    std::mt19937 rng(3);
    std::string expected(100'003, '\0');
    for (char& c : expected) c = static_cast<char>(rng());
    CHECK(morvik::write_file_atomic(path, std::string_view(expected)).ok());
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, std::size_t{50'002},
                              expected.size(), expected.size() * 2}) {
        auto read = morvik::read_whole_file(path, piece);
        CHECK(read.ok());
        if (read.ok()) CHECK(read.value().view() == expected);
    }
    CHECK(morvik::write_file_atomic(path, std::string_view()).ok());
    auto empty = morvik::read_whole_file(path);
    CHECK(empty.ok() && empty.value().size() == 0);
    ::unlink(path.c_str());
    ::rmdir(folder.c_str());
}

// A rewrite in place that fails part way (after its space was reserved, so
// only a disk error gets there) puts the old content back, whether it was
// kept in memory or, above the in-memory size, in a temporary file; nothing
// is left in the folder, and the other name of the file still shares it.
TEST(failed_rewrite_in_place_puts_the_old_content_back) {
    namespace testing = morvik::atomic_write_testing;
    for (std::uint64_t in_memory : {std::uint64_t{1} << 20, std::uint64_t{0}}) {
        for (std::size_t old_size : {std::size_t{0}, std::size_t{10}, std::size_t{300'000}}) {
            testing::keep_in_memory_up_to(in_memory);
            const std::string folder = temp_folder();
            const std::string target = folder + "/target", twin = folder + "/twin";
            std::string old(old_size, '\0');
            std::mt19937 rng(static_cast<unsigned>(old_size));
            for (char& c : old) c = static_cast<char>(rng());
            CHECK(morvik::write_file_atomic(target, std::string_view(old)).ok());
            CHECK(::link(target.c_str(), twin.c_str()) == 0);
            for (std::size_t new_size : {std::size_t{5}, std::size_t{200'000}, std::size_t{500'000}}) {
                const std::string fresh(new_size, 'n');
                testing::fail_in_place_writes(EIO, new_size / 2);
                auto written = morvik::write_file_atomic(target, std::string_view(fresh));
                testing::fail_in_place_writes(0);
                CHECK(!written.ok());
                CHECK(written.error().os_code == EIO);
                CHECK(file_bytes(twin) == old);
                CHECK(folder_entries(folder) == (std::vector<std::string>{"target", "twin"}));
            }
            // And without a fault the same write goes through, in place.
            CHECK(morvik::write_file_atomic(target, std::string_view("done")).ok());
            CHECK(file_bytes(twin) == "done");
            for (const std::string& name : folder_entries(folder)) ::unlink((folder + "/" + name).c_str());
            ::rmdir(folder.c_str());
        }
    }
    testing::keep_in_memory_up_to(std::uint64_t{64} << 20);
}

// In a set of files, a rewrite in place that fails puts back the ones
// rewritten before it, and no replacement is made.
TEST(failed_set_puts_back_every_file_rewritten_in_place) {
    namespace testing = morvik::atomic_write_testing;
    const std::string folder = temp_folder();
    const std::string a = folder + "/a", b = folder + "/b", c = folder + "/c";
    CHECK(morvik::write_file_atomic(a, std::string_view("old a")).ok());
    CHECK(morvik::write_file_atomic(b, std::string_view("old b")).ok());
    CHECK(morvik::write_file_atomic(c, std::string_view("old c")).ok());
    CHECK(::link(a.c_str(), (folder + "/a2").c_str()) == 0);
    CHECK(::link(b.c_str(), (folder + "/b2").c_str()) == 0);
    const morvik::FileWrite files[] = {{a, "new a, longer"}, {c, "new c"}, {b, "new b, longer"}};
    testing::fail_in_place_writes(ENOSPC, 3, 1);  // a goes in, b fails
    auto written = morvik::write_files_atomic(files);
    testing::fail_in_place_writes(0);
    CHECK(!written.ok());
    CHECK(file_bytes(a) == "old a" && file_bytes(b) == "old b" && file_bytes(c) == "old c");
    CHECK(folder_entries(folder) == (std::vector<std::string>{"a", "a2", "b", "b2", "c"}));
    for (const std::string& name : folder_entries(folder)) ::unlink((folder + "/" + name).c_str());
    ::rmdir(folder.c_str());
}

// The file size limit is checked before a byte of a rewrite in place changes.
TEST(size_limit_stops_a_rewrite_in_place_before_it_starts) {
    const std::string folder = temp_folder();
    const std::string target = folder + "/target", twin = folder + "/twin";
    CHECK(morvik::write_file_atomic(target, std::string_view("old")).ok());
    CHECK(::link(target.c_str(), twin.c_str()) == 0);
    struct rlimit before;
    CHECK(::getrlimit(RLIMIT_FSIZE, &before) == 0);
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit low = before;
    low.rlim_cur = 1000;
    CHECK(::setrlimit(RLIMIT_FSIZE, &low) == 0);
    auto written = morvik::write_file_atomic(target, std::string(5000, 'x'));
    ::setrlimit(RLIMIT_FSIZE, &before);
    CHECK(!written.ok() && written.error().os_code == EFBIG);
    CHECK(file_bytes(twin) == "old");
    for (const std::string& name : folder_entries(folder)) ::unlink((folder + "/" + name).c_str());
    ::rmdir(folder.c_str());
}

// A new file's temporary file gets the mode any new file gets (through the
// umask); the replacement of an existing one takes that file's mode.
TEST(modes_of_new_and_replaced_files) {
    const std::string folder = temp_folder();
    const std::string fresh = folder + "/fresh", kept = folder + "/kept";
    const mode_t mask = ::umask(022);
    CHECK(morvik::write_file_atomic(fresh, std::string_view("x")).ok());
    CHECK(morvik::write_file_atomic(kept, std::string_view("x")).ok());
    CHECK(::chmod(kept.c_str(), 0600) == 0);
    CHECK(morvik::write_file_atomic(kept, std::string_view("y")).ok());
    ::umask(mask);
    struct stat info;
    CHECK(::stat(fresh.c_str(), &info) == 0 && (info.st_mode & 07777) == 0644);
    CHECK(::stat(kept.c_str(), &info) == 0 && (info.st_mode & 07777) == 0600);
    for (const std::string& name : folder_entries(folder)) ::unlink((folder + "/" + name).c_str());
    ::rmdir(folder.c_str());
}
