# Makes the Windows installer of Orsanel:
#   1. builds in Release with the "windows" preset (MSVC, libraries from vcpkg);
#   2. installs into dist\Orsanel: orsanel.exe with resources\ beside it, the Qt libraries and
#      plugins (windeployqt, run by the install step), the other libraries (vcpkg) and the
#      compiler's run-time libraries;
#   3. compiles orsanel.nsi with NSIS 3 (makensis) into dist\Orsanel-<version>-setup.exe, the same
#      script that scripts/windows.sh compiles on Linux.
# From a shell where VCPKG_ROOT names a vcpkg checkout:
#   powershell -ExecutionPolicy Bypass -File packaging\windows\package.ps1 [-SkipBuild] [-Version 0.1.0]
param(
    [switch]$SkipBuild,
    [string]$Version = "0.1.0"
)
$ErrorActionPreference = "Stop"

function Invoke-Checked([string]$What, [scriptblock]$Command) {
    & $Command
    if ($LASTEXITCODE -ne 0) { throw "$What failed (exit code $LASTEXITCODE)" }
}

$root = (Resolve-Path (Join-Path $PSScriptRoot "..\..")).Path
$dist = Join-Path $root "dist"
$layout = Join-Path $dist "Orsanel"
Push-Location $root
try {
    if (-not $SkipBuild) {
        Invoke-Checked "configure" { cmake --preset windows }
        Invoke-Checked "build" { cmake --build --preset windows }
    }
    if (Test-Path $layout) { Remove-Item -Recurse -Force $layout }
    Invoke-Checked "install" { cmake --install build\windows --config Release --prefix $layout }

    # The program looks for its resources beside itself; Qt needs its platform plugin; libpq serves
    # a team's PostgreSQL server.
    foreach ($needed in "orsanel.exe", "resources\naf_rev2.csv", "resources\logo.png", "resources\app.ico",
                        "Qt6Core.dll", "Qt6Gui.dll", "Qt6Widgets.dll", "platforms\qwindows.dll", "libpq.dll") {
        if (-not (Test-Path (Join-Path $layout $needed))) { throw "missing from the installed layout: $needed" }
    }

    $makensis = Get-Command makensis.exe -ErrorAction SilentlyContinue
    $makensisPath = if ($makensis) { $makensis.Source } else { Join-Path ${env:ProgramFiles(x86)} "NSIS\makensis.exe" }
    if (-not (Test-Path $makensisPath)) { throw "NSIS 3 (makensis.exe) not found: install it from nsis.sourceforge.io" }
    Invoke-Checked "installer" {
        & $makensisPath "/DSOURCE_DIR=$layout" "/DVERSION=$Version" "/DOUT_DIR=$dist" (Join-Path $PSScriptRoot "orsanel.nsi")
    }
    Write-Host "Installer: $(Join-Path $dist "Orsanel-$Version-setup.exe")"
}
finally {
    Pop-Location
}
