; An 8 KB cartridge started by the KERNAL through its CBM80 signature:
; sets the machine up with the KERNAL's own routines, prints a marker and
; turns the border red.
        .segment "CODE"
        .word   cold, cold
        .byte   $c3, $c2, $cd, $38, $30         ; CBM80
cold:   sei
        jsr     $fda3                           ; IOINIT
        jsr     $fd50                           ; RAMTAS
        jsr     $fd15                           ; RESTOR
        jsr     $ff5b                           ; CINT
        cli
        ldx     #0
print:  lda     text,x
        beq     done
        jsr     $ffd2                           ; CHROUT
        inx
        bne     print
done:   lda     #2
        sta     $d020
wait:   jmp     wait
text:   .byte   "CART8 OK", 0
