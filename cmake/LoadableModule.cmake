# kalo_add_module(TARGET SOURCES...): a module that the kalo tool loads with dlopen
# (tools/kalo/app/Module.h). What the static libraries linked into it define stays its own: the
# program has copies of some of them (the poll loops, the HTTP layer), and neither copy may take
# the other's place.
function(kalo_add_module target)
  add_library(${target} MODULE ${ARGN})
  if(NOT WIN32 AND NOT APPLE)
    target_link_options(${target} PRIVATE -Wl,--exclude-libs,ALL)
  endif()
endfunction()
