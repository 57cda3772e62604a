; The Kelvra installer: kelvra.exe and kelvra-cli.exe into Program Files for
; every user of the machine, with the program's icon, in Russian (English
; when Windows is not Russian). Pages: welcome, the licence (GPL), the parts
; (a desktop shortcut, the folder in the user's PATH), the folder, the
; files, the end. Start-menu folder "Kelvra" with the window, a console
; opened in the install folder ("Kelvra — командная строка") and the README.
; Installing again, also into another folder, first removes the installation
; that is there. The uninstaller refuses to remove a program that runs (it
; asks to close it and try again), keeps the user's backups and window
; choices unless its tick says to remove them, and says what stays.
; makensis -DVERSION=2.0 -DSOURCE=<folder with the files> -DOUTFILE=<setup.exe> kelvra.nsi

; A 64-bit installer for the 64-bit programs.
Target amd64-unicode
!include MUI2.nsh
!include LogicLib.nsh
!include WinMessages.nsh
!include WordFunc.nsh
!include x64.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Kelvra"
; Where the programs keep the user's data: the window's choices (QSettings)
; and the settings backups (the application data folder).
!define SETTINGS_KEY "Software\Kelvra"
!define CONSOLE_LINK "Kelvra — командная строка.lnk"

Name "Kelvra ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Kelvra"
; Installing again proposes the folder of the installation there is.
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
ShowInstDetails show
VIProductVersion "${VERSION}.0.0"
VIAddVersionKey /LANG=0 "ProductName" "Kelvra"
VIAddVersionKey /LANG=0 "FileDescription" "Kelvra ${VERSION} setup"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "GPL-3.0-or-later"

!define MUI_ICON "kelvra.ico"
!define MUI_UNICON "kelvra.ico"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_LICENSE "${SOURCE}\LICENSE.txt"
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\kelvra.exe"
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\README.txt"
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES
!define MUI_FINISHPAGE_TEXT "$(UnKeptText)"
!insertmacro MUI_UNPAGE_FINISH

; English first: the language of a Windows that is neither.
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "Russian"

LangString SecProgramName ${LANG_ENGLISH} "Kelvra (the window and kelvra-cli)"
LangString SecProgramName ${LANG_RUSSIAN} "Kelvra (окно и kelvra-cli)"
LangString SecDesktopName ${LANG_ENGLISH} "Desktop shortcut"
LangString SecDesktopName ${LANG_RUSSIAN} "Ярлык на рабочем столе"
LangString SecPathName ${LANG_ENGLISH} "Add the folder to PATH (kelvra-cli in any console)"
LangString SecPathName ${LANG_RUSSIAN} "Добавить папку в PATH (kelvra-cli в любой консоли)"
LangString RunningText ${LANG_ENGLISH} "Kelvra is running ($0). Close it and press Retry, or Cancel to keep the installation."
LangString RunningText ${LANG_RUSSIAN} "Kelvra запущена ($0). Закройте её и нажмите «Повтор» или «Отмена», чтобы оставить установку."
LangString RunningAbort ${LANG_ENGLISH} "Kelvra is running: nothing was removed."
LangString RunningAbort ${LANG_RUSSIAN} "Kelvra запущена: ничего не удалено."
LangString UnSecDataName ${LANG_ENGLISH} "Also remove my settings backups and window choices"
LangString UnSecDataName ${LANG_RUSSIAN} "Удалить также резервные копии настроек и выбор окна"
LangString UnKeptText ${LANG_ENGLISH} "Kelvra has been removed.$\r$\n$\r$\nUnless you ticked their removal, these stay: the backups of the unit's settings in %APPDATA%\Kelvra and the window's choices in the registry (HKEY_CURRENT_USER\Software\Kelvra)."
LangString UnKeptText ${LANG_RUSSIAN} "Kelvra удалена.$\r$\n$\r$\nЕсли их удаление не было отмечено, остаются: резервные копии настроек модуля в %APPDATA%\Kelvra и выбор окна в реестре (HKEY_CURRENT_USER\Software\Kelvra)."

Function .onInit
    SetRegView 64
    SetShellVarContext all
FunctionEnd

Function un.onInit
    SetRegView 64
    SetShellVarContext all
FunctionEnd

; The user's PATH without the folder $1 (each of its entries compared whole),
; into $0.
!macro PathWithout un
Function ${un}PathWithout
    ReadRegStr $0 HKCU "Environment" "Path"
    ${${un}WordReplace} ";$0;" ";$1;" ";" "+" $0
    ; the leading and trailing separators added above
    StrCpy $0 $0 "" 1
    StrCpy $0 $0 -1
FunctionEnd
!macroend

; Removes an installation in another folder, as its own uninstaller does,
; keeping the user's data.
Function RemoveOtherInstallation
    ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
    ${If} $0 != ""
    ${AndIf} $0 != $INSTDIR
    ${AndIf} ${FileExists} "$0\uninstall.exe"
        DetailPrint "$0"
        ExecWait '"$0\uninstall.exe" /S _?=$0' $1
        ${If} $1 == 0
            Delete "$0\uninstall.exe"
            RMDir "$0"
        ${Else}
            Abort "$(RunningAbort)"
        ${EndIf}
    ${EndIf}
FunctionEnd

Section "$(SecProgramName)" SecProgram
    SectionIn RO
    Call RemoveOtherInstallation
    SetOutPath "$INSTDIR"
    File "${SOURCE}\kelvra.exe"
    File "${SOURCE}\kelvra-cli.exe"
    File "${SOURCE}\LICENSE.txt"
    File "${SOURCE}\README.txt"
    WriteUninstaller "$INSTDIR\uninstall.exe"
    ; The Start menu: the window, a console in the install folder, the README.
    CreateDirectory "$SMPROGRAMS\Kelvra"
    CreateShortCut "$SMPROGRAMS\Kelvra\Kelvra.lnk" "$INSTDIR\kelvra.exe"
    CreateShortCut "$SMPROGRAMS\Kelvra\${CONSOLE_LINK}" "$SYSDIR\cmd.exe" \
        '/k cd /d "$INSTDIR" && kelvra-cli --help' "$INSTDIR\kelvra.exe" 0
    CreateShortCut "$SMPROGRAMS\Kelvra\README.lnk" "$INSTDIR\README.txt"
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

Section "$(SecDesktopName)" SecDesktop
    CreateShortCut "$DESKTOP\Kelvra.lnk" "$INSTDIR\kelvra.exe"
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "DesktopShortcut" 1
SectionEnd

!insertmacro PathWithout ""
!insertmacro PathWithout "un."

Section "$(SecPathName)" SecPath
    StrCpy $1 $INSTDIR
    Call PathWithout
    ${If} $0 == ""
        StrCpy $0 $INSTDIR
    ${Else}
        StrCpy $0 "$0;$INSTDIR"
    ${EndIf}
    WriteRegExpandStr HKCU "Environment" "Path" $0
    SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "AddedToPath" 1
SectionEnd

Section "un.$(SecProgramName)" UnSecProgram
    SectionIn RO
    ; A running program's file cannot be opened for writing: ask to close it
    ; and try again, or keep the installation (silently: keep it, exit code
    ; 2). Both programs are looked at before anything is removed.
    StrCpy $0 "kelvra.exe"
check:
    IfFileExists "$INSTDIR\$0" 0 checked
    ClearErrors
    FileOpen $1 "$INSTDIR\$0" a
    IfErrors busy
    FileClose $1
checked:
    StrCmp $0 "kelvra-cli.exe" free
    StrCpy $0 "kelvra-cli.exe"
    Goto check
busy:
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(RunningText)" /SD IDCANCEL IDRETRY check
    Goto running
free:
    Delete "$INSTDIR\kelvra.exe"
    Delete "$INSTDIR\kelvra-cli.exe"
    Delete "$INSTDIR\LICENSE.txt"
    Delete "$INSTDIR\README.txt"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    Delete "$SMPROGRAMS\Kelvra\Kelvra.lnk"
    Delete "$SMPROGRAMS\Kelvra\${CONSOLE_LINK}"
    Delete "$SMPROGRAMS\Kelvra\README.lnk"
    RMDir "$SMPROGRAMS\Kelvra"
    Delete "$DESKTOP\Kelvra.lnk"
    ReadRegDWORD $0 HKLM "${UNINSTALL_KEY}" "AddedToPath"
    ${If} $0 == 1
        StrCpy $1 $INSTDIR
        Call un.PathWithout
        ${If} $0 == ""
            DeleteRegValue HKCU "Environment" "Path"
        ${Else}
            WriteRegExpandStr HKCU "Environment" "Path" $0
        ${EndIf}
        SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
    ${EndIf}
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
    Return
running:
    SetErrorLevel 2
    Abort "$(RunningAbort)"
SectionEnd

Section /o "un.$(UnSecDataName)" UnSecData
    SetShellVarContext current
    RMDir /r "$APPDATA\Kelvra"
    DeleteRegKey HKCU "${SETTINGS_KEY}"
    SetShellVarContext all
SectionEnd
