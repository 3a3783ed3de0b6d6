; 12 KB probe DOS for the 3040 and 4040 at $D000.
        .include "probeold.inc"
