# This folder is the source tree of KALO, not the Python module: `import kalo` found it because
# it is named kalo and stands in the current folder (or on sys.path) while the built module is
# not installed. Say so, instead of importing an empty namespace that fails on the next line.
raise ImportError(
    "'import kalo' found the source folder " + __file__.rsplit("/", 1)[0] + ", not the module. "
    "Build the module and install it (./dev build, then sudo cmake --install build --prefix "
    "/usr/local: Debian's /usr/bin/python3 then finds it), or point Python at the build "
    "(PYTHONPATH=build/python), or run Python from another folder.")
