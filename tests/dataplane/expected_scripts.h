#pragma once

// The texts of the data plane's PowerShell scripts (provisioning, proxy, routes, ownership), written
// out here independently of the engine's code, for the table test of the scripts. Values in
// the scripts are given as arguments; paths are given plain and quoted here.

#include <QString>

namespace expected {

QString uplinkScript(const QString& outputPath);
QString installBypassScript(const QString& serverIp, const QString& gateway, qint64 ifIndex);
QString removeBypassScript(const QString& serverIp);
QString conflictScript();
QString adminScript();
QString legacyRoutesScript();
QString tunResidueScript();
QString dataplaneStateScript(const QString& serverIp);
QString imagePathScript(qint64 pid);
QString ownedSearchScript(const QString& ownCorePathNormalized);
QString notifyScript();

} // namespace expected
