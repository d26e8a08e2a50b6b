// Bessel functions of the first kind in single precision and the table of their first zeros,
// behind the mode set of the circular membrane.
#pragma once

float bessel_j0(float x);
float bessel_j1(float x);
float bessel_j(int order, float x);
float bessel_j_derivative(int order, float x);
// The s-th positive zero (s from 1) of J of that order; past the table's 20 x 20 an asymptotic
// estimate.
float bessel_zero(int order, int s);
// Builds the zero table now (once for the process, thread-safely), so that the first mode set
// of a circular membrane, built where a block runs, finds it ready.
void bessel_zero_table_prepare();
// Whether the zero table has been built.
bool bessel_zero_table_ready();
