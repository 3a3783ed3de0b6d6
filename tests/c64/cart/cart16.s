; A 16 KB cartridge: the ROML code sets the machine up and calls the ROMH
; half, which prints a marker and turns the border green.
        .segment "CODE"
        .word   cold, cold
        .byte   $c3, $c2, $cd, $38, $30         ; CBM80
cold:   sei
        jsr     $fda3                           ; IOINIT
        jsr     $fd50                           ; RAMTAS
        jsr     $fd15                           ; RESTOR
        jsr     $ff5b                           ; CINT
        cli
        jsr     high
wait:   jmp     wait

        .segment "HIGH"
high:   ldx     #0
print:  lda     text,x
        beq     done
        jsr     $ffd2                           ; CHROUT
        inx
        bne     print
done:   lda     #5
        sta     $d020
        rts
text:   .byte   "CART16 OK", 0
