#include "support/test_support.h"

namespace testing {

QString sourceRoot() {
    return qEnvironmentVariable("VPNLINDRA_TEST_ROOT");
}

} // namespace testing
