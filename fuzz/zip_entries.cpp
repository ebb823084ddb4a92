// A release archive read in memory: its directory, local headers, stored and deflated files and
// their checksums. Whatever the bytes, the reader answers with files or a reason, and a file it
// gives is never larger than its limit.

#include "dataplane/windows/zip_entries.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QMap<QString, QByteArray> files;
    QString problem;
    const bool read =
        zip_entries::extract(fuzz::bytes(data, size),
                             {QStringLiteral("xray.exe"), QStringLiteral("wintun.dll")}, &files, &problem);
    if (!read && problem.isEmpty())
        __builtin_trap();
    for (const QByteArray& file : files)
        if (file.size() > zip_entries::kEntryLimit)
            __builtin_trap();
    return 0;
}
