; Flips the DAC at the address in $C000/$C001 between $40 and $C0 at every
; underflow of CIA 1 timer A, which runs with a period of 1000 cycles.

        .segment "EXEHDR"
        .word   basic_end               ; 10 SYS 2061
        .word   10
        .byte   $9e, "2061", 0
basic_end:
        .word   0

        .segment "CODE"
        sei
        lda     #$7f
        sta     $dc0d
        lda     $dc0d
        lda     #<999
        sta     $dc04
        lda     #>999
        sta     $dc05
        lda     #$11                    ; continuous, load, start
        sta     $dc0e
        lda     $c000
        sta     $fb
        lda     $c001
        sta     $fc
        ldy     #0
loop:   lda     #$40
        jsr     put
        lda     #$c0
        jsr     put
        jmp     loop

put:    tax
tick:   lda     $dc0d
        and     #$01
        beq     tick
        txa
        sta     ($fb),y
        rts
