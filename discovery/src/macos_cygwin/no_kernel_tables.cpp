// macOS and Cygwin: nothing is read before the probes; the checks after the
// open tell a port that another program locked.

#include "holding.hpp"

namespace discovery::detail {

struct holding_snapshot::tables {};

holding_snapshot holding_snapshot::read(const port_list&) {
    holding_snapshot snapshot;
    snapshot.tables_ = std::make_shared<tables>();
    return snapshot;
}

before_opening holding_snapshot::of(const std::string&) const {
    return {};
}

}  // namespace discovery::detail
