; A sawtooth on voice 1 with frequency register $1CD6 (433.5 Hz on PAL),
; gate on, full volume; then the CPU idles.

        .segment "EXEHDR"
        .word   basic_end               ; 10 SYS 2061
        .word   10
        .byte   $9e, "2061", 0
basic_end:
        .word   0

        .segment "CODE"
        sei
        ldx     #$18
        lda     #0
clear:  sta     $d400,x
        dex
        bpl     clear
        lda     #$0f                    ; volume 15, no filter
        sta     $d418
        lda     #$d6
        sta     $d400
        lda     #$1c
        sta     $d401
        lda     #$00                    ; attack 0, decay 0
        sta     $d405
        lda     #$f0                    ; sustain 15, release 0
        sta     $d406
        lda     #$21                    ; sawtooth, gate
        sta     $d404
idle:   jmp     idle
