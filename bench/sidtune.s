; A small playing tune for measuring the cost of sound: three voices
; (pulse, sawtooth, triangle) with the filter on, stepping through an
; arpeggio table once per frame, synchronised to raster line $80.

        .segment "EXEHDR"
        .word   basic_end               ; 10 SYS 2061
        .word   10
        .byte   $9e, "2061", 0
basic_end:
        .word   0

        .segment "CODE"
        sei
        lda     #$00
        sta     $d402
        lda     #$08
        sta     $d403                   ; pulse width 50 %
        lda     #$09
        sta     $d405
        sta     $d40c
        sta     $d413
        lda     #$a8
        sta     $d406
        sta     $d40d
        sta     $d414
        lda     #$20
        sta     $d416                   ; cutoff
        lda     #$f3                    ; resonance 15, voices 1 and 2 filtered
        sta     $d417
        lda     #$1f                    ; low pass, volume 15
        sta     $d418
        ldy     #0
frame:  lda     $d012
        cmp     #$80
        bne     frame
        tya
        and     #$0f
        tax
        lda     notes_lo,x
        sta     $d400
        lda     notes_hi,x
        sta     $d401
        lsr     a
        sta     $d408
        lda     notes_lo,x
        sta     $d40e
        lda     notes_hi,x
        asl     a
        sta     $d40f
        tya
        and     #$07
        bne     hold
        lda     #$40                    ; retrigger every 8 frames
        sta     $d404
        lda     #$20
        sta     $d40b
        lda     #$10
        sta     $d412
        lda     #$41
        sta     $d404
        lda     #$21
        sta     $d40b
        lda     #$11
        sta     $d412
hold:   iny
wait:   lda     $d012
        cmp     #$80
        beq     wait
        jmp     frame

notes_lo:
        .byte   $d6, $b4, $e3, $25, $d6, $b4, $e3, $25
        .byte   $c3, $8f, $ac, $d6, $c3, $8f, $ac, $d6
notes_hi:
        .byte   $1c, $24, $2b, $39, $1c, $24, $2b, $39
        .byte   $15, $1b, $20, $1c, $15, $1b, $20, $1c
