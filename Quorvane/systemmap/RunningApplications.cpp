#include "Quorvane/systemmap/RunningApplications.h"

namespace qv {

const RunningApplications& RunningApplications::system() {
    static const LinuxRunningApplications desktop;
    return desktop;
}

}  // namespace qv
