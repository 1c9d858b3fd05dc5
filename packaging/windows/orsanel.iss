; Inno Setup 6 script of the Orsanel installer. Compiled by package.ps1 after the installed
; layout (orsanel.exe, resources\, the Qt and other libraries) was put in one folder:
;   iscc /DSourceDir=<that folder> /DAppVersion=0.1.0 /O<output folder> orsanel.iss
; Installs for the current user by default (no administrator rights), in the user's
; programs folder; the per-user data in %LOCALAPPDATA%\Orsanel is never touched.

#ifndef SourceDir
  #error Give the folder to package: iscc /DSourceDir=...
#endif
#ifndef AppVersion
  #define AppVersion "0.1.0"
#endif

[Setup]
AppId={{6B0E4A52-3C71-4B8E-9C1D-7F2A5E8B9D40}
AppName=Orsanel
AppVersion={#AppVersion}
AppPublisher=Orsanel
DefaultDirName={autopf}\Orsanel
DefaultGroupName=Orsanel
DisableProgramGroupPage=yes
PrivilegesRequired=lowest
PrivilegesRequiredOverridesAllowed=dialog
ArchitecturesAllowed=x64compatible
ArchitecturesInstallIn64BitMode=x64compatible
OutputBaseFilename=Orsanel-{#AppVersion}-setup
SetupIconFile={#SourceDir}\resources\app.ico
UninstallDisplayIcon={app}\orsanel.exe
Compression=lzma2
SolidCompression=yes
WizardStyle=modern

[Languages]
Name: "french"; MessagesFile: "compiler:Languages\French.isl"

[Tasks]
Name: "desktopicon"; Description: "{cm:CreateDesktopIcon}"; GroupDescription: "{cm:AdditionalIcons}"; Flags: unchecked

[Files]
Source: "{#SourceDir}\*"; DestDir: "{app}"; Flags: ignoreversion recursesubdirs createallsubdirs

[Icons]
Name: "{autoprograms}\Orsanel"; Filename: "{app}\orsanel.exe"
Name: "{autodesktop}\Orsanel"; Filename: "{app}\orsanel.exe"; Tasks: desktopicon

[Run]
Filename: "{app}\orsanel.exe"; Description: "{cm:LaunchProgram,Orsanel}"; Flags: nowait postinstall skipifsilent

[UninstallRun]
; The daily task points at this program: removed with it. Absent task: schtasks fails, ignored.
Filename: "{sys}\schtasks.exe"; Parameters: "/Delete /TN ""Orsanel - Veilles quotidiennes"" /F"; Flags: runhidden; RunOnceId: "RemoveDailyTask"
