"""What the Python drivers of the built programs share: the fault soak
(soak/), the benchmark (bench/) and the recipe tests (tests/recipes/).

Each script puts testing/py on sys.path by its own place in the tree and
imports from here; nothing is installed. The package uses only the standard
library.

  received     the file a receiver keeps: the data, and the fill of Xmodem
  parameters   the parameter file's line and the result line that replaces it
  cable        a morva-line cable started and its ends waited for
  processes    children in a session of their own, ended as a service is
  ports        a free TCP port, and whether something listens on one
  scratch      a scratch folder that removes itself
"""
