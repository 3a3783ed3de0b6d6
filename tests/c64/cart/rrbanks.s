; With a Retro Replay in 8 KB mode: selects ROM banks 0-3 through $DE00
; ($00, $08, $10, $18) and copies each bank's bytes $9FEC-$9FF3 to
; $C100 + 8 * bank; $C0FF = $A5 when done.
        .segment "LOADADDR"
        .word   $c000
        .segment "CODE"
        ldy     #0
bank:   tya
        asl
        asl
        asl
        sta     $de00
        tax
        lda     #0
        sta     $fb
copy:   ldy     $fb
        lda     $9fec,y
        sta     $c100,x
        inx
        iny
        sty     $fb
        cpy     #8
        bne     copy
        txa
        lsr
        lsr
        lsr
        tay
        cpy     #4
        bne     bank
        lda     #0
        sta     $de00
        lda     #$a5
        sta     $c0ff
        rts
