// Calls of a bus object's methods by name, for the bus-device helpers,
// which accept any object that has the bus's methods.
#pragma once

#include <cstddef>

#include "py/obj.h"

// The result of [bus].[method](*args, **kw): [n_args] positional values
// followed by [n_kw] (name, value) pairs in [args].
ku_obj_t bus_call(ku_obj_t bus, qstr method, size_t n_args, size_t n_kw, const ku_obj_t *args);

// Calls [bus].try_lock() until it returns true, running background tasks
// between attempts and raising an exception that becomes pending meanwhile.
void bus_lock(ku_obj_t bus);
void bus_unlock(ku_obj_t bus);
