# Ends a running VPN Lindra session before the program is removed or replaced, as the program's own
# disconnect would end it. The installer runs it from the install folder (which only administrators
# can write), with PowerShell by its full path:
#   end_session.ps1 -InstallDir <folder> -CoreDir <folder> -ServerIp <address>
# 1. The program and its core: only processes started from our exact files (the installed program,
#    the core in the administrators' core folder, and a core a version before it kept in a user's
#    roaming application folder) are ended.
# 2. The routes: the host route to the VPN server, and every route left on the tunnel adapter
#    "VpnLindra", in the active and the persistent store.
# 3. The system proxy: where a signed-in user's proxy points at the core's local ports (ours), it
#    is switched off and its address removed; a proxy of the user's own is left as it is.
# It never fails: what is already gone is skipped.
param(
    [Parameter(Mandatory = $true)][string]$InstallDir,
    [Parameter(Mandatory = $true)][string]$CoreDir,
    [Parameter(Mandatory = $true)][string]$ServerIp
)
$ErrorActionPreference = 'SilentlyContinue'
$env:PSModulePath = Join-Path $PSHOME 'Modules'

$ours = @((Join-Path $InstallDir 'vpn_lindra.exe'), (Join-Path $CoreDir 'xray.exe'))
foreach ($userProfile in Get-CimInstance -ClassName Win32_UserProfile) {
    $ours += Join-Path $userProfile.LocalPath 'AppData\Roaming\vpn_lindra\vpnlindra_xray\xray.exe'
}
$running = Get-CimInstance -ClassName Win32_Process | Where-Object {
    $_.ExecutablePath -and ($ours -contains $_.ExecutablePath)
}
# The program first, so that it starts nothing again; then the cores.
$running | Sort-Object { $_.Name -ne 'vpn_lindra.exe' } | ForEach-Object {
    Stop-Process -Id $_.ProcessId -Force
}

foreach ($store in 'ActiveStore', 'PersistentStore') {
    Get-NetRoute -DestinationPrefix "$ServerIp/32" -PolicyStore $store |
        Remove-NetRoute -Confirm:$false
    Get-NetRoute -InterfaceAlias 'VpnLindra' -PolicyStore $store | Remove-NetRoute -Confirm:$false
}

$markers = @('127.0.0.1:10809', 'localhost:10809', '127.0.0.1:10808', 'localhost:10808')
foreach ($user in Get-ChildItem -LiteralPath 'Registry::HKEY_USERS') {
    $key = Join-Path $user.PSPath 'Software\Microsoft\Windows\CurrentVersion\Internet Settings'
    $server = (Get-ItemProperty -LiteralPath $key -Name ProxyServer).ProxyServer
    if ($server -and ($markers | Where-Object { $server.Contains($_) })) {
        Set-ItemProperty -LiteralPath $key -Name ProxyEnable -Value 0 -Type DWord
        Remove-ItemProperty -LiteralPath $key -Name ProxyServer
    }
}
exit 0
