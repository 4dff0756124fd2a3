"""The loader's side: runs the placement tool (a small program over
qlx_modload) and reads its answer."""
