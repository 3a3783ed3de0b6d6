; An Ultimax cartridge: ROMH replaces the KERNAL at $E000 and the CPU
; starts at its own reset vector.  Without any KERNAL call it writes a
; marker into the screen RAM at $0400 and turns the border blue.
        .segment "CODE"
reset:  sei
        ldx     #$ff
        txs
        cld
        ldx     #0
copy:   lda     text,x
        beq     done
        sta     $0400,x
        inx
        bne     copy
done:   lda     #6
        sta     $d020
wait:   jmp     wait
nmi:    rti
; "ULTIMAX OK" as screen codes
text:   .byte   $15, $0c, $14, $09, $0d, $01, $18, $20, $0f, $0b, 0

        .segment "VECTORS"
        .word   nmi, reset, nmi
