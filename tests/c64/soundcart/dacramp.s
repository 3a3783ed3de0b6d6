; Plays a triangle $00..$FF..$00 on the DACs at the address in $C000/$C001
; ($C002 of them, consecutive), one step per 100 cycles of CIA 1 timer A.
; CIA 2's port B is set to $0F output for the user-port form.

        .segment "EXEHDR"
        .word   basic_end               ; 10 SYS 2061
        .word   10
        .byte   $9e, "2061", 0
basic_end:
        .word   0

        .segment "CODE"
        sei
        lda     #$0f
        sta     $dd03
        lda     #$7f
        sta     $dc0d
        lda     $dc0d
        lda     #99
        sta     $dc04
        lda     #0
        sta     $dc05
        lda     #$11                    ; continuous, load, start
        sta     $dc0e
        lda     $c000
        sta     $fb
        lda     $c001
        sta     $fc
        lda     #0
        sta     $fd
up:     jsr     put
        inc     $fd
        bne     up
        dec     $fd
down:   jsr     put
        dec     $fd
        bne     down
        jmp     up

put:    lda     $dc0d
        and     #$01
        beq     put
        ldy     $c002
        dey
        lda     $fd
store:  sta     ($fb),y
        dey
        bpl     store
        rts
