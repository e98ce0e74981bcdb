from fakes import engines_neighbours

engines_neighbours.install()
