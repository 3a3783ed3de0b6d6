; 4040 DOS probe: the 3040/4040 start-up handshake with the floppy
; controller ($1000 = $3F, $D0 execute in job slot 0 taken, then $1000
; cleared until the controller answers 15), then the jobs.

.segment "CODE"
handshake:
w1:     lda $1000
        cmp #$3f
        bne w1
        lda #$d0
        sta $1003
w2:     lda $1003
        bne w2
        rts

.include "fdcjobs.inc"
