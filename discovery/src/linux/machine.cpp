// The machine around a survey, as Linux tells it.

#include "linux/machine.hpp"

namespace discovery::detail {

std::vector<machine_note> notes_of_kernel_release(std::string_view release) {
    if (release.find("Microsoft") != std::string_view::npos) {
        return {{machine_note::kind::wsl1, {}, {}}};
    }
    if (release.find("microsoft") != std::string_view::npos) {
        return {{machine_note::kind::wsl2, {}, {}}};
    }
    return {};
}

}  // namespace discovery::detail
