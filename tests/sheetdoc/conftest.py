from tests.fakes.steps_neighbours import install_missing

install_missing()
