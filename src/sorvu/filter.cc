/*
 * filter.cc - cutoff curves and register handling of the SID filter.
 */
#include "sorvu/filter.h"

#include <cmath>

namespace sorvu {

/* Cutoff frequency in Hz against the 11-bit register. The 6581 curve has a
   step between 1023 and 1024 (doubled points); the 8580 is nearly linear. */
const fc_point Filter::f0_points_6581[31] = {
    {0, 220}, {0, 220}, {128, 230}, {256, 250}, {384, 300}, {512, 420},
    {640, 780}, {768, 1600}, {832, 2300}, {896, 3200}, {960, 4300}, {992, 5000},
    {1008, 5400}, {1016, 5700}, {1023, 6000}, {1023, 6000}, {1024, 4600}, {1024, 4600},
    {1032, 4800}, {1056, 5300}, {1088, 6000}, {1120, 6600}, {1152, 7200}, {1280, 9500},
    {1408, 12000}, {1536, 14500}, {1664, 16000}, {1792, 17100}, {1920, 17700},
    {2047, 18000}, {2047, 18000}
};

// The doubled end points give interpolate() a neighbour on both sides of the first and last
// segments without adding a segment of their own.
const fc_point Filter::f0_points_8580[19] = {
    {0, 0}, {0, 0}, {128, 800}, {256, 1600}, {384, 2500}, {512, 3300},
    {640, 4100}, {768, 4800}, {896, 5600}, {1024, 6500}, {1152, 7500}, {1280, 8400},
    {1408, 9200}, {1536, 9800}, {1664, 10500}, {1792, 11000}, {1920, 11700},
    {2047, 12500}, {2047, 12500}
};

static inline double px(const fc_point *p) { return (*p)[0]; }
static inline double py(const fc_point *p) { return (*p)[1]; }

// Finds a, b, c and d so that the cubic passes through both points with slope k1 at x1 and k2 at
// x2. It divides by dx, so x1 and x2 must differ.
static void cubic_coefficients(double x1, double y1, double x2, double y2, double k1,
                               double k2, double &a, double &b, double &c, double &d)
{
    double dx = x2 - x1, dy = y2 - y1;
    a = ((k1 + k2) - 2 * dy / dx) / (dx * dx);
    b = ((k2 - k1) / dx - 3 * (x1 + x2) * a) / 2;
    c = k1 - (3 * x1 * a + 2 * b) * x1;
    d = y1 - ((x1 * a + b) * x1 + c) * x1;
}

static void plot_cubic(double x1, double y1, double x2, double y2, double k1, double k2,
                       PointPlotter<sound_sample> plot, double res)
{
    double a, b, c, d;
    cubic_coefficients(x1, y1, x2, y2, k1, k2, a, b, c, d);
    double y = ((a * x1 + b) * x1 + c) * x1 + d;
    // dy, d2y and d3y are the first, second and third differences at x1. The third difference of a
    // cubic is constant, so the loop needs three additions per point and no multiplication.
    double dy = (3 * a * (x1 + res) + 2 * b) * x1 * res + ((a * res + b) * res + c) * res;
    double d2y = (6 * a * (x1 + res) + 2 * b) * res * res;
    double d3y = 6 * a * res * res * res;
    for (double x = x1; x <= x2; x += res) {
        plot(x, y);
        y += dy;
        dy += d2y;
        d2y += d3y;
    }
}

// Slides a window of four points along the table and draws the segment p1 to p2. pn is the last
// point itself, not one past it, because p3 still has to be readable when p2 stands just before
// pn.
void interpolate(const fc_point *p0, const fc_point *pn, PointPlotter<sound_sample> plot,
                 double res)
{
    const fc_point *p1 = p0 + 1, *p2 = p1 + 1, *p3 = p2 + 1;
    for (; p2 != pn; ++p0, ++p1, ++p2, ++p3) {
        // A doubled point has zero width; skipping it avoids a division by zero and breaks the
        // curve there.
        if (px(p1) == px(p2)) {
            continue;
        }
        double k1, k2;
        // Doubled on both sides means a straight line: from {1023, 6000} to {1024, 4600} both
        // slopes are -1400.
        if (px(p0) == px(p1) && px(p2) == px(p3)) {
            k1 = k2 = (py(p2) - py(p1)) / (px(p2) - px(p1));
        } else if (px(p0) == px(p1)) {
            // With no neighbour on the left, k1 is chosen to make the curvature zero at p1. For
            // the first 8580 segment k2 = 1600 / 256 = 6.25 and k1 = (3 * 6.25 - 6.25) / 2 = 6.25.
            k2 = (py(p3) - py(p1)) / (px(p3) - px(p1));
            k1 = (3 * (py(p2) - py(p1)) / (px(p2) - px(p1)) - k2) / 2;
        } else if (px(p2) == px(p3)) {
            k1 = (py(p2) - py(p0)) / (px(p2) - px(p0));
            k2 = (3 * (py(p2) - py(p1)) / (px(p2) - px(p1)) - k1) / 2;
        } else {
            // Inside a curve the slope at a point is that of the chord between its two neighbours,
            // so adjoining segments meet with the same slope.
            k1 = (py(p2) - py(p0)) / (px(p2) - px(p0));
            k2 = (py(p3) - py(p1)) / (px(p3) - px(p1));
        }
        plot_cubic(px(p1), py(p1), px(p2), py(p2), k1, k2, plot, res);
    }
}

Filter::Filter()
{
    fc = res = filt = voice3off = hp_bp_lp = vol = 0;
    Vhp = Vbp = Vlp = Vnf = 0;
    enable_filter(true);
    interpolate(f0_points_6581, f0_points_6581 + 30, PointPlotter<sound_sample>(f0_6581), 1.0);
    interpolate(f0_points_8580, f0_points_8580 + 18, PointPlotter<sound_sample>(f0_8580), 1.0);
    // Must follow the two interpolate() calls, since set_w0() reads the table that f0 is pointed
    // at here.
    set_chip_model(MOS6581);
}

void Filter::set_chip_model(chip_model model)
{
    if (model == MOS6581) {
        f0 = f0_6581;
        f0_points = f0_points_6581;
        f0_count = 31;
        mixer_DC = -454;
    } else {
        f0 = f0_8580;
        f0_points = f0_points_8580;
        f0_count = 19;
        mixer_DC = 0;
    }
    // The same fc means another frequency on the other curve, so w0 has to be worked out again.
    set_w0();
    set_Q();
}

void Filter::reset()
{
    fc = res = filt = voice3off = hp_bp_lp = vol = 0;
    Vhp = Vbp = Vlp = Vnf = 0;
    set_w0();
    set_Q();
}

void Filter::writeFC_LO(reg8 v)
{
    // The low register holds just three bits of the 11-bit cutoff; the high one supplies the rest.
    // A high byte of 0x80 with a low byte of 0 gives fc = 1024.
    fc = (fc & 0x7f8) | (v & 0x007);
    set_w0();
}

void Filter::writeFC_HI(reg8 v)
{
    fc = ((v << 3) & 0x7f8) | (fc & 0x007);
    set_w0();
}

void Filter::writeRES_FILT(reg8 v)
{
    res = (v >> 4) & 0x0f;
    set_Q();
    filt = v & 0x0f;
}

void Filter::writeMODE_VOL(reg8 v)
{
    voice3off = v & 0x80;
    hp_bp_lp = (v >> 4) & 0x07;
    vol = v & 0x0f;
}

void Filter::set_w0()
{
    const double pi = 3.1415926535897932385;
    /* w0 = 2 pi f0, scaled by 2^20 / 1000000 for the cycle-based integrators. */
    w0 = (sound_sample)(2 * pi * f0[fc] * 1.048576);
    /* Caps keep the integrators stable: 16 kHz for single cycles, 4 kHz
       for multi-cycle steps. */
    const sound_sample w0_max_1 = (sound_sample)(2 * pi * 16000 * 1.048576);
    // At 4600 Hz w0 is 30306, below the first cap of 105414 but above the second of 26353, so
    // multi-cycle steps then run with a lower cutoff than single cycles.
    w0_ceil_1 = w0 <= w0_max_1 ? w0 : w0_max_1;
    const sound_sample w0_max_dt = (sound_sample)(2 * pi * 4000 * 1.048576);
    w0_ceil_dt = w0 <= w0_max_dt ? w0 : w0_max_dt;
}

void Filter::set_Q()
{
    /* Q from 0.707 (resonance 0) to 1.707 (resonance 15). */
    _1024_div_Q = (sound_sample)(1024.0 / (0.707 + 1.0 * res / 15.0));
}

// Hands out the built-in points of the current chip model; the caller must not free them.
void Filter::fc_default(const fc_point *&points, int &count)
{
    points = f0_points;
    count = f0_count;
}

// The plotter writes straight into the table in use. w0 keeps its old value until set_w0() runs
// again, for example on the next cutoff write.
PointPlotter<sound_sample> Filter::fc_plotter()
{
    return PointPlotter<sound_sample>(f0);
}

} // namespace sorvu
