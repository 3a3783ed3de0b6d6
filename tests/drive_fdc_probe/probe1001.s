; 1001 DOS probe: the 8050-family start-up handshake with the floppy
; controller ($1000 = 2 cleared, 1 cleared, then 3 kept at $30 with the
; disk sides), then the jobs.

.segment "CODE"
handshake:
w1:     lda $1000
        cmp #2
        bne w1
        lda #0
        sta $1000
w2:     lda $1000
        cmp #1
        bne w2
        rts

.include "fdcjobs.inc"
