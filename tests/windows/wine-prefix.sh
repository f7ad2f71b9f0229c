# Sourced by the scripts that run Windows programs under Wine: a Wine prefix of this run's own in
# a temporary folder, made now and removed at exit with its wineserver. No Mono or Gecko is
# installed into it (WINEDLLOVERRIDES), which a new prefix would otherwise try to fetch.
#
# A new prefix costs Wine many seconds and over a gigabyte of DLLs it copies in, so one is made
# once for this user and this Wine installation (32-bit support included or not), under a lock,
# and each run's prefix is a copy of it: the DLLs (system32, syswow64, winsxs), which nothing
# writes, as hard links; everything else (the registry, which Wine rewrites) as files of its own.
kalo_wine_base=${TMPDIR:-/tmp}
kalo_wine_key=$( (wine --version; ls -l --time-style=+%s /usr/lib/wine/ 2>/dev/null) | md5sum | cut -c1-12)
kalo_wine_template=$kalo_wine_base/kalo-wine-template-$(id -u)-$kalo_wine_key
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

kalo_wine_make_template() {
    local fresh
    fresh=$(mktemp -d "$kalo_wine_base/kalo-wine-new-XXXXXX")
    if ! WINEPREFIX=$fresh wine cmd /c exit >/dev/null 2>&1; then
        WINEPREFIX=$fresh wineserver -k >/dev/null 2>&1 || true
        rm -rf "$fresh"
        return 1
    fi
    WINEPREFIX=$fresh wineserver -w >/dev/null 2>&1 || true  # until the registry is saved
    rm -rf "$kalo_wine_template"
    mv "$fresh" "$kalo_wine_template"
    # One is kept: those of a Wine installed before are let go.
    local old
    for old in "$kalo_wine_base/kalo-wine-template-$(id -u)-"*; do
        [ "$old" = "$kalo_wine_template" ] || [ "$old" = "$kalo_wine_template.lock" ] ||
            rm -rf "$old"
    done
}

kalo_wine_prefix=$(mktemp -d "$kalo_wine_base/kalo-wine-XXXXXX")
export WINEPREFIX=$kalo_wine_prefix
kalo_wine_cleanup() {
    # wineserver prints its state when it is told to go; nobody wants to read that.
    wineserver -k >/dev/null 2>&1 || true
    rm -rf "$kalo_wine_prefix"
}
(
    flock 9
    [ -d "$kalo_wine_template/drive_c/windows" ] || kalo_wine_make_template
) 9>"$kalo_wine_template.lock" ||
    { echo "cannot make a Wine prefix in $kalo_wine_base" >&2; rm -rf "$kalo_wine_prefix"; exit 1; }
cp -a "$kalo_wine_template/." "$kalo_wine_prefix/" --link &&
    (cd "$kalo_wine_template" && find . -type f ! -path "./drive_c/windows/system32/*" \
                                       ! -path "./drive_c/windows/syswow64/*" \
                                       ! -path "./drive_c/windows/winsxs/*" -print0) |
        (cd "$kalo_wine_prefix" && xargs -0 -r -I{} cp --remove-destination "$kalo_wine_template/{}" {}) ||
    { echo "cannot copy the Wine prefix $kalo_wine_template" >&2; kalo_wine_cleanup; exit 1; }
