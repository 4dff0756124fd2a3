"""The package's own tests: against the simulated probe, through the
package as installed (the wheel's bundled library), with its own plugin."""
from __future__ import annotations

pytest_plugins = ["pytester"]
