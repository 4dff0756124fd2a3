# One answer for every optional part whose dependency is missing: the
# configure stops, naming what was looked for, the Debian package that has
# it and the option that leaves the part out. A part is never dropped
# silently, so a build never lacks what its configure line asked for.
function(qlx_dependency_missing what package option part)
  message(FATAL_ERROR "${what} not found: install the Debian package ${package} "
          "(scripts/install-deps.sh installs every dependency), or configure with "
          "-D${option}=OFF to build without ${part}")
endfunction()
