; The Windows installer of VPN Lindra, for NSIS 3 (Debian's nsis package compiles it on Linux):
;   makensis -WX -DVERSION=<a.b.c.d> -DSTAGE_DIR=<folder> -DSERVER_IP=<address> -DOUT_FILE=<file> vpn_lindra.nsi
; STAGE_DIR is the install folder that `cmake --install` put together: vpn_lindra.exe and, gathered by
; windeployqt, the Qt libraries, plugins and QML modules it loads. VERSION is the project's version;
; SERVER_IP the VPN server the build was configured for (its host route is ours to remove).
;
; Installed per machine under Program Files, with a Start-menu entry that starts the program as
; administrator (its data plane needs the rights). The proxy core lives in the core folder
; %ProgramData%\VpnLindra\core, which only administrators and the system may write: the installer
; makes it so. The uninstaller ends a running session (end_session.ps1: our program and core by their
; exact paths, the routes to the server and on the tunnel adapter, a system proxy that points at the
; core), removes the program, the core folder and the entries the installer made, and keeps each
; user's own settings unless asked to remove them.

Unicode true
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!include LogicLib.nsh
!include x64.nsh
!include FileFunc.nsh
!include MUI2.nsh

!ifndef VERSION
  !error "VERSION is not defined (-DVERSION=<a.b.c.d>)"
!endif
!ifndef STAGE_DIR
  !error "STAGE_DIR is not defined (-DSTAGE_DIR=<install folder>)"
!endif
!ifndef SERVER_IP
  !error "SERVER_IP is not defined (-DSERVER_IP=<address>)"
!endif
!ifndef OUT_FILE
  !error "OUT_FILE is not defined (-DOUT_FILE=<installer file>)"
!endif

!define PRODUCT "VPN Lindra"
!define PROGRAM "vpn_lindra.exe"
!define UNINSTALLER "uninstall.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\VpnLindra"
; Below %ProgramData% (the machine's $APPDATA once the shell context is "all").
!define CORE_ROOT "$APPDATA\VpnLindra"
!define CORE_DIR "${CORE_ROOT}\core"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT}.lnk"
; Well-known SIDs, the same in every language of Windows.
!define ADMINISTRATORS "*S-1-5-32-544"
!define SYSTEM_ACCOUNT "*S-1-5-18"
!define FILE_ATTRIBUTE_REPARSE_POINT 0x400
; IShellLinkDataList's flag "run as administrator".
!define SLDF_RUNAS_USER 0x2000

Name "${PRODUCT}"
OutFile "${OUT_FILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
ShowInstDetails show
ShowUninstDetails show
BrandingText "${PRODUCT} ${VERSION}"

!define MUI_ICON "..\..\src\app\resources\app_icon.ico"
!define MUI_UNICON "..\..\src\app\resources\app_icon.ico"
!define MUI_ABORTWARNING
!define MUI_UNCOMPONENTSPAGE_NODESC

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "Russian"

LangString NeedsX64 ${LANG_ENGLISH} "${PRODUCT} needs 64-bit Windows."
LangString NeedsX64 ${LANG_RUSSIAN} "Для ${PRODUCT} нужна 64-разрядная Windows."
LangString CoreFolderLink ${LANG_ENGLISH} "${CORE_ROOT} is a link to another place. Remove it and start the installer again."
LangString CoreFolderLink ${LANG_RUSSIAN} "${CORE_ROOT} — ссылка на другое место. Удалите её и запустите установку снова."
LangString CoreFolderAcl ${LANG_ENGLISH} "The rights of ${CORE_ROOT} could not be set (icacls exit code $0)."
LangString CoreFolderAcl ${LANG_RUSSIAN} "Не удалось задать права папки ${CORE_ROOT} (код icacls $0)."
LangString NotOurFolder ${LANG_ENGLISH} "$INSTDIR is not the folder ${PRODUCT} installs to; nothing was removed."
LangString NotOurFolder ${LANG_RUSSIAN} "$INSTDIR — не папка установки ${PRODUCT}; ничего не удалено."
LangString SettingsSection ${LANG_ENGLISH} "Also remove my settings, sign-in and diagnostic log"
LangString SettingsSection ${LANG_RUSSIAN} "Удалить также мои настройки, вход и журнал диагностики"

VIProductVersion "${VERSION}"
VIFileVersion "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileDescription" "${PRODUCT} installer"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "LegalCopyright" "The VPN Lindra developers"

; Ends a running session with the end_session.ps1 in the install folder, by the 64-bit PowerShell.
!macro EndSession
  DetailPrint "Ending a running VPN session"
  ${DisableX64FSRedirection}
  nsExec::ExecToLog '"$SYSDIR\WindowsPowerShell\v1.0\powershell.exe" -NoProfile -NonInteractive -ExecutionPolicy Bypass -File "$INSTDIR\end_session.ps1" -InstallDir "$INSTDIR" -CoreDir "${CORE_DIR}" -ServerIp "${SERVER_IP}"'
  Pop $0
  ${EnableX64FSRedirection}
!macroend

; Runs icacls (by its full path) on the core folder; aborts the installation when it fails.
!macro Icacls ARGUMENTS
  nsExec::ExecToLog '"$SYSDIR\icacls.exe" "${CORE_ROOT}" ${ARGUMENTS}'
  Pop $0
  ${If} $0 != 0
    ${EnableX64FSRedirection}
    MessageBox MB_ICONSTOP "$(CoreFolderAcl)" /SD IDOK
    Abort
  ${EndIf}
!macroend

; Any user may make a folder in %ProgramData%, so one that is there already is not trusted: a link
; is refused, and a folder gets the administrators as its owner, loses every entry it had and
; inherits nothing, so that only administrators and the system may write it or what it holds. Its
; core folder is then made empty.
!macro ProtectCoreFolder
  DetailPrint "Protecting ${CORE_DIR}"
  ${DisableX64FSRedirection}
  CreateDirectory "${CORE_ROOT}"
  System::Call 'kernel32::GetFileAttributesW(w "${CORE_ROOT}") i.r1'
  ${If} $1 = -1
  ${OrIf} $1 & ${FILE_ATTRIBUTE_REPARSE_POINT}
    ${EnableX64FSRedirection}
    MessageBox MB_ICONSTOP "$(CoreFolderLink)" /SD IDOK
    Abort
  ${EndIf}
  !insertmacro Icacls "/setowner ${ADMINISTRATORS} /T /C /L /Q"
  !insertmacro Icacls "/reset /T /C /L /Q"
  !insertmacro Icacls "/inheritance:r /grant:r ${ADMINISTRATORS}:(OI)(CI)F ${SYSTEM_ACCOUNT}:(OI)(CI)F /L /Q"
  RMDir /r "${CORE_DIR}"
  CreateDirectory "${CORE_DIR}"
  ${EnableX64FSRedirection}
!macroend

; Sets the "run as administrator" flag of a shortcut (IShellLinkDataList::SetFlags).
!macro RunAsAdministrator LINK
  System::Call 'ole32::CoCreateInstance(g "{00021401-0000-0000-C000-000000000046}", p 0, i 1, g "{000214F9-0000-0000-C000-000000000046}", *p .r1) i.r0'
  ${If} $0 = 0
    System::Call '$1->0(g "{0000010b-0000-0000-C000-000000000046}", *p .r2) i.r0'
    ${If} $0 = 0
      System::Call '$2->5(w "${LINK}", i 0) i.r0'
      ${If} $0 = 0
        System::Call '$1->0(g "{45e2b4ae-b1c3-11d0-b92f-00a0c90312e1}", *p .r3) i.r0'
        ${If} $0 = 0
          System::Call '$3->6(*i .r4) i.r0'
          ${If} $0 = 0
            IntOp $4 $4 | ${SLDF_RUNAS_USER}
            System::Call '$3->7(i r4) i.r0'
            System::Call '$2->6(w "${LINK}", i 1) i.r0'
          ${EndIf}
          System::Call '$3->2()'
        ${EndIf}
      ${EndIf}
      System::Call '$2->2()'
    ${EndIf}
    System::Call '$1->2()'
  ${EndIf}
!macroend

Function .onInit
  ${IfNot} ${RunningX64}
    MessageBox MB_ICONSTOP "$(NeedsX64)" /SD IDOK
    Abort
  ${EndIf}
  SetRegView 64
  SetShellVarContext all
  ; Always Program Files, whatever /D says: the uninstaller removes this folder whole.
  StrCpy $INSTDIR "$PROGRAMFILES64\${PRODUCT}"
FunctionEnd

Section "-Program"
  SetOutPath "$INSTDIR"
  File "end_session.ps1"
  ; Over an earlier installation: its session ends and its program is no longer in use.
  !insertmacro EndSession
  File "${STAGE_DIR}\${PROGRAM}"
  File /r /x "${PROGRAM}" "${STAGE_DIR}\*"
  !insertmacro ProtectCoreFolder

  WriteUninstaller "$INSTDIR\${UNINSTALLER}"
  CreateShortcut "${SHORTCUT}" "$INSTDIR\${PROGRAM}" "" "$INSTDIR\${PROGRAM}" 0
  !insertmacro RunAsAdministrator "${SHORTCUT}"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${PROGRAM},0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Function un.onInit
  SetRegView 64
  SetShellVarContext all
  ${If} $INSTDIR != "$PROGRAMFILES64\${PRODUCT}"
    MessageBox MB_ICONSTOP "$(NotOurFolder)" /SD IDOK
    Abort
  ${EndIf}
FunctionEnd

Section "-un.Program"
  !insertmacro EndSession
  Delete "${SHORTCUT}"
  RMDir /r "${CORE_ROOT}"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  SetOutPath "$TEMP"
  RMDir /r "$INSTDIR"
SectionEnd

; Unticked unless the user asks: the settings, the stored sign-in and the diagnostic log of the user
; who runs the uninstaller.
Section /o "un.$(SettingsSection)" UnSettings
  SetShellVarContext current
  DeleteRegKey HKCU "Software\VpnLindra"
  RMDir /r "$APPDATA\vpn_lindra"
  ${DisableX64FSRedirection}
  nsExec::ExecToLog '"$SYSDIR\cmdkey.exe" /delete:vpn_lindra/auth_token'
  Pop $0
  nsExec::ExecToLog '"$SYSDIR\cmdkey.exe" /delete:vpn_lindra/cached_vless_link'
  Pop $0
  ${EnableX64FSRedirection}
  SetShellVarContext all
SectionEnd
