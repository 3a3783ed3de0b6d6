; 1001 DOS probe: the 8050-family start-up handshake with the floppy
; controller ($1000 = 2 cleared, 1 cleared, then 3 kept at $30 with the
; disk sides at $31), then the jobs.

.segment "CODE"
reset:  sei
        cld
        ldx #$ff
        txs
w1:     lda $1000
        cmp #2
        bne w1
        lda #0
        sta $1000
w2:     lda $1000
        cmp #1
        bne w2
        lda #0
        sta $1000
w3:     lda $1000
        beq w3
        sta $30
        lda $10ac
        sta $31
        jmp jobs

.include "fdcjobs.inc"

.segment "VECTORS"
        .word reset, reset, reset
