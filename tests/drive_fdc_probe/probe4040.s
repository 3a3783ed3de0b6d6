; 4040 DOS probe: the 3040/4040 start-up handshake with the floppy
; controller ($1000 = $3F, $D0 execute in job slot 0 taken, $1000 cleared
; until the controller answers 15, kept at $30), then the jobs.

.segment "CODE"
reset:  sei
        cld
        ldx #$ff
        txs
w1:     lda $1000
        cmp #$3f
        bne w1
        lda #$d0
        sta $1003
w2:     lda $1003
        bne w2
        lda #0
        sta $1000
w3:     lda $1000
        beq w3
        sta $30
        jmp jobs

.include "fdcjobs.inc"

.segment "VECTORS"
        .word reset, reset, reset
