; NSIS script of the Orsanel installer, the same on Windows (package.ps1) and on Linux
; (scripts/windows.sh, Debian's makensis). It packs one folder holding the installed layout
; (orsanel.exe, resources\, the Qt libraries and plugins, the other libraries):
;   makensis -DSOURCE_DIR=<that folder> -DVERSION=0.1.0 -DOUT_DIR=<output folder> orsanel.nsi
; Installs for the current user, without administrator rights, in
; %LOCALAPPDATA%\Programs\Orsanel. The per-user data in %LOCALAPPDATA%\Orsanel is never touched,
; not even by the uninstaller.

; A 64-bit installer for a 64-bit program where makensis has the 64-bit stubs (Debian's has; it
; then runs where only 64-bit Windows programs can, as under a 64-bit-only Wine); else the 32-bit
; Unicode one, which 64-bit Windows runs as well.
!if /FileExists "${NSISDIR}\Stubs\lzma_solid-amd64-unicode"
  Target amd64-unicode
!else
  Unicode true
!endif
!ifndef SOURCE_DIR
  !error "Give the folder to package: makensis -DSOURCE_DIR=..."
!endif
!ifndef VERSION
  !define VERSION "0.1.0"
!endif
!ifndef OUT_DIR
  !define OUT_DIR "."
!endif

!define APP_NAME "Orsanel"
!define TASK_NAME "Orsanel - Veilles quotidiennes"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Orsanel"

!include "MUI2.nsh"
!include "LogicLib.nsh"

Name "${APP_NAME}"
OutFile "${OUT_DIR}\Orsanel-${VERSION}-setup.exe"
InstallDir "$LOCALAPPDATA\Programs\Orsanel"
RequestExecutionLevel user
SetCompressor /SOLID lzma
ManifestDPIAware true
BrandingText "${APP_NAME} ${VERSION}"

!define MUI_ICON "${SOURCE_DIR}\resources\app.ico"
!define MUI_UNICON "${SOURCE_DIR}\resources\app.ico"
!define MUI_FINISHPAGE_RUN "$INSTDIR\orsanel.exe"
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "French"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=${LANG_FRENCH} "ProductName" "${APP_NAME}"
VIAddVersionKey /LANG=${LANG_FRENCH} "FileDescription" "Installation de ${APP_NAME}"
VIAddVersionKey /LANG=${LANG_FRENCH} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_FRENCH} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_FRENCH} "LegalCopyright" "${APP_NAME}"

; The uninstaller empties the program folder: it may only ever be a folder of ours. A folder
; given with /D= that already holds other files, or the data folder itself, is refused.
Function .onVerifyInstDir
  ${If} "$INSTDIR" == "$LOCALAPPDATA\Orsanel"
    Abort
  ${EndIf}
FunctionEnd

Section "Orsanel" SecMain
  ${If} "$INSTDIR" == "$LOCALAPPDATA\Orsanel"
    MessageBox MB_ICONSTOP|MB_OK "Ce dossier contient les donnees d'Orsanel : choisissez un autre dossier." /SD IDOK
    Abort
  ${EndIf}
  ${IfNot} ${FileExists} "$INSTDIR\orsanel.exe"
    FindFirst $0 $1 "$INSTDIR\*"
    ${DoWhile} $1 != ""
      ${If} $1 != "."
      ${AndIf} $1 != ".."
        FindClose $0
        MessageBox MB_ICONSTOP|MB_OK "Le dossier $INSTDIR n'est pas vide : choisissez un dossier vide." /SD IDOK
        Abort
      ${EndIf}
      FindNext $0 $1
    ${Loop}
    FindClose $0
  ${EndIf}

  SetOutPath "$INSTDIR"
  File /r "${SOURCE_DIR}\*.*"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortCut "$SMPROGRAMS\Orsanel.lnk" "$INSTDIR\orsanel.exe" "" "$INSTDIR\orsanel.exe" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${APP_NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${APP_NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\orsanel.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  ; The daily task starts this program: it goes with it. No task: schtasks fails, which is fine.
  nsExec::Exec '"$SYSDIR\schtasks.exe" /Delete /TN "${TASK_NAME}" /F'
  Pop $0
  Delete "$SMPROGRAMS\Orsanel.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ; Only the program folder; %LOCALAPPDATA%\Orsanel (database, backups, log) stays.
  RMDir /r "$INSTDIR"
SectionEnd
