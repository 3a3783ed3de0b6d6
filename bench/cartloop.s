; An 8 KB cartridge whose loop runs from ROML, or, when the byte at $8009
; is not 0, from a copy in RAM at $1000.  The loop only uses relative
; branches, so the copy runs as it is.
        .segment "CODE"
        .word   cold, cold
        .byte   $c3, $c2, $cd, $38, $30         ; CBM80
where:  .byte   0                               ; $8009: 0 ROML, else RAM
cold:   sei
        ldx     #$ff
        txs
        cld
        lda     where
        beq     loop
        ldx     #0
copy:   lda     loop,x
        sta     $1000,x
        inx
        bne     copy
        jmp     $1000
loop:   ldx     #0
pass:   lda     $0400,x
        eor     #$ff
        sta     $0400,x
        adc     $02
        sta     $02
        inx
        bne     pass
        clv
        bvc     loop
