/* boundary.h - where the library's C++ meets its C callers: no exception
 * crosses it.  Every exported function that returns a result runs its body
 * through boundary_call. */
#ifndef KELVARA_BOUNDARY_H
#define KELVARA_BOUNDARY_H

#include <errno.h>

#include <new>
#include <stdexcept>

/* Runs body (returning an int result) and gives its result; memory that
 * could not be had (std::bad_alloc, or a string or vector asked to grow
 * past its bound) is -ENOMEM, any other exception -EIO. */
template <typename Body> inline int boundary_call(Body &&body) noexcept
{
    try {
        return body();
    } catch (const std::bad_alloc &) {
        return -ENOMEM;
    } catch (const std::length_error &) {
        return -ENOMEM;
    } catch (...) {
        return -EIO;
    }
}

#endif
