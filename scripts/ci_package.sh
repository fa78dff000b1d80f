#!/usr/bin/env bash
# CI stage: builds the Debian packages the Debian way (dpkg-buildpackage,
# tests left to the other stages), checks them with lintian (any error
# fails the stage) and validates the desktop entry and the AppStream data.
# The packages land in $OUT (default: build-deb/).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh package
out="${OUT:-build-deb}"
jobs="${JOBS:-$(nproc)}"

# dpkg-buildpackage writes its results beside the source tree: build from a
# copy of the committed tree (plus local changes) so that the checkout stays
# clean and the results land in $out.
rm -rf "$out"
mkdir -p "$out/src"
git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$out/src"
(
    cd "$out/src"
    DEB_BUILD_OPTIONS="nocheck parallel=$jobs" dpkg-buildpackage -us -uc -b
)
ls -l "$out"/*.deb

# Errors fail the stage; warnings are shown.
lintian --fail-on error --tag-display-limit 0 "$out"/*.changes

desktop-file-validate packaging/org.example.tovren.desktop
appstreamcli validate --pedantic --no-net packaging/org.example.tovren.metainfo.xml
