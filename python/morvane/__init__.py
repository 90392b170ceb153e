"""The morvane package as the build tree lays it out: the accelerator module beside this file.

The package proper (loading libmorvane, documents and elements for Python code) is not part of
this tree; tests/python/morvane_loader.py plays its part for the tests.
"""
