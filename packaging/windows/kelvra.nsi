; The Kelvra installer: kelvra.exe and kelvra-cli.exe into Program Files for
; every user of the machine, a Start-menu shortcut "Kelvra", and an
; uninstaller listed in "Apps & features" that leaves nothing behind.
; makensis -DVERSION=2.0 -DSOURCE=<folder with the files> -DOUTFILE=<setup.exe> kelvra.nsi

; A 64-bit installer for the 64-bit programs.
Target amd64-unicode
!include x64.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Kelvra"

Name "Kelvra ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Kelvra"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
ShowInstDetails show
VIProductVersion "${VERSION}.0.0"
VIAddVersionKey "ProductName" "Kelvra"
VIAddVersionKey "FileDescription" "Kelvra ${VERSION} setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "GPL-3.0-or-later"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Function .onInit
    SetRegView 64
    SetShellVarContext all
FunctionEnd

Function un.onInit
    SetRegView 64
    SetShellVarContext all
FunctionEnd

Section "Kelvra"
    SetOutPath "$INSTDIR"
    File "${SOURCE}\kelvra.exe"
    File "${SOURCE}\kelvra-cli.exe"
    File "${SOURCE}\LICENSE.txt"
    File "${SOURCE}\README.txt"
    WriteUninstaller "$INSTDIR\uninstall.exe"
    CreateShortCut "$SMPROGRAMS\Kelvra.lnk" "$INSTDIR\kelvra.exe"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Kelvra"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Kelvra"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\kelvra.exe"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
    Delete "$INSTDIR\kelvra.exe"
    Delete "$INSTDIR\kelvra-cli.exe"
    Delete "$INSTDIR\LICENSE.txt"
    Delete "$INSTDIR\README.txt"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    Delete "$SMPROGRAMS\Kelvra.lnk"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
