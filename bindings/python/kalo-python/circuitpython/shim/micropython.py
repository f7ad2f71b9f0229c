"""MicroPython's micropython, as drivers use it on CPython: const() gives its value, and the
code emitters' decorators give the function."""


def const(value):
    return value


def native(function):
    return function


def viper(function):
    return function
