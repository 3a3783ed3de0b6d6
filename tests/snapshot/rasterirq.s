; Two raster interrupts a frame (lines 50 and 150) that change the border
; colour, and sprite 0 moved one pixel a frame.  Started with SYS 2061.
        .segment "CODE"
        .word basic_end, 10     ; link, line number 10
        .byte $9e, "2061", 0    ; SYS 2061
basic_end:
        .word 0
start:  sei
        lda #$7f
        sta $dc0d
        lda $dc0d
        lda #<irq
        sta $0314
        lda #>irq
        sta $0315
        lda #$1b
        sta $d011
        lda #50
        sta $d012
        lda #1
        sta $d01a
        sta $d015
        lda #13
        sta $07f8
        lda #100
        sta $d000
        sta $d001
        cli
        rts
irq:    lda $d019
        sta $d019
        lda $d012
        cmp #100
        bcs lower
        inc $d020
        lda #150
        sta $d012
        jmp $ea81
lower:  dec $d020
        inc $d000
        lda #50
        sta $d012
        jmp $ea81
