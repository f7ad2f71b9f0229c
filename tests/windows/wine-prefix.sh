# Sourced by the scripts that run Windows programs under Wine: a Wine prefix of this run's own in
# a temporary folder, made now and removed at exit with its wineserver. No Mono or Gecko is
# installed into it (WINEDLLOVERRIDES), which a new prefix would otherwise try to fetch.
kalo_wine_prefix=$(mktemp -d "${TMPDIR:-/tmp}/kalo-wine-XXXXXX")
export WINEPREFIX=$kalo_wine_prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
kalo_wine_cleanup() {
    # wineserver prints its state when it is told to go; nobody wants to read that.
    wineserver -k >/dev/null 2>&1 || true
    rm -rf "$kalo_wine_prefix"
}
wine cmd /c exit >/dev/null 2>&1 || { echo "cannot make a Wine prefix in $WINEPREFIX" >&2; exit 1; }
