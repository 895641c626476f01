"""A local Kestrova platform for tests and for running the client by hand."""
