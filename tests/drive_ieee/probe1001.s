; 16 KB probe DOS for the 1001, 8050 and 8250 at $C000.
        .include "probeold.inc"
