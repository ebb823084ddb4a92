#include "support/test_support.h"

#include <unistd.h>

namespace testing {

StdoutCapture::StdoutCapture() {
    std::fflush(stdout);
    _saved = ::dup(STDOUT_FILENO);
    _file = std::tmpfile();
    ::dup2(::fileno(_file), STDOUT_FILENO);
}

StdoutCapture::~StdoutCapture() {
    restore();
    if (_file)
        std::fclose(_file);
}

QString StdoutCapture::text() {
    restore();
    std::rewind(_file);
    QByteArray bytes;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, _file)) > 0)
        bytes.append(buffer, qsizetype(n));
    return QString::fromUtf8(bytes);
}

void StdoutCapture::restore() {
    if (_saved < 0)
        return;
    std::fflush(stdout);
    ::dup2(_saved, STDOUT_FILENO);
    ::close(_saved);
    _saved = -1;
}

QString sourceRoot() {
    return qEnvironmentVariable("VPNLINDRA_TEST_ROOT");
}

} // namespace testing
