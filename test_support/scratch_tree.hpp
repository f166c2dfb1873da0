#pragma once

// A directory tree in /tmp for one test, removed with everything in it.

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include <algorithm>
#include <system_error>

#include <stdlib.h>

namespace trajet_test {

class scratch_tree {
public:
    scratch_tree() {
        std::string pattern = "/tmp/trajet-tree-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::system_error(errno, std::generic_category(), "mkdtemp");
        }
        root_ = pattern;
    }
    scratch_tree(const scratch_tree&) = delete;
    scratch_tree& operator=(const scratch_tree&) = delete;
    scratch_tree(scratch_tree&&) = delete;
    scratch_tree& operator=(scratch_tree&&) = delete;
    ~scratch_tree() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    [[nodiscard]] const std::filesystem::path& root() const { return root_; }
    [[nodiscard]] std::string file(const std::string& name) const { return (root_ / name).string(); }

    // Writes a file (and the directories above it) with exactly `content`.
    void write(const std::filesystem::path& relative, const std::string& content) const {
        const std::filesystem::path path = root_ / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }

    // The whole content of a file under the root: empty if there is none.
    [[nodiscard]] std::string read(const std::filesystem::path& relative) const {
        std::ifstream in(root_ / relative, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // The names directly under the root, sorted: what a writer left there.
    [[nodiscard]] std::vector<std::string> entries() const {
        std::vector<std::string> names;
        std::transform(std::filesystem::directory_iterator(root_), std::filesystem::directory_iterator(),
                       std::back_inserter(names),
                       [](const std::filesystem::directory_entry& entry) { return entry.path().filename().string(); });
        std::sort(names.begin(), names.end());
        return names;
    }

    // Makes a relative symbolic link at `relative` to `target_relative`, both
    // under the root, as the kernel and udev write theirs ("../../ttyUSB0").
    void link(const std::filesystem::path& relative, const std::filesystem::path& target_relative) const {
        const std::filesystem::path at = root_ / relative;
        std::filesystem::create_directories(at.parent_path());
        std::filesystem::create_symlink(std::filesystem::relative(root_ / target_relative, at.parent_path()), at);
    }

private:
    std::filesystem::path root_;
};

}  // namespace trajet_test
