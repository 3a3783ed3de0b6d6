; Writes (register, value) pairs from $C000 to the FM chip through $DF40
; and $DF50, up to a register number 0. Then, each time $C3FF turns
; non-zero, it writes the pairs at $C200 and clears $C3FF.

        .segment "EXEHDR"
        .word   basic_end               ; 10 SYS 2061
        .word   10
        .byte   $9e, "2061", 0
basic_end:
        .word   0

        .segment "CODE"
        sei
        lda     #$00
        sta     $c3ff
        sta     $fb
        lda     #$c0
        sta     $fc
        jsr     play
wait:   lda     $c3ff
        beq     wait
        lda     #$00
        sta     $c3ff
        sta     $fb
        lda     #$c2
        sta     $fc
        jsr     play
        jmp     wait

play:   ldy     #0
next:   lda     ($fb),y
        beq     done
        sta     $df40
        iny
        lda     ($fb),y
        sta     $df50
        iny
        bne     next
done:   rts
