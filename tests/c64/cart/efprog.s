; EasyFlash boot program in ROMH bank 0 (Ultimax after reset with the
; jumper off).  Copies its flash routine to RAM and, when ROML bank 0
; starts with $00, erases the sector of bank 8 of the ROML chip and
; programs "FLASHED!" at $8000 of bank 8, each with the 29F040 command
; sequences ($555/$2AA unlock) and status polling.  Then $02 = $A5.
        .import __RAMCODE_LOAD__, __RAMCODE_RUN__, __RAMCODE_SIZE__

        .segment "CODE"
reset:  sei
        ldx     #$ff
        txs
        cld
        ldx     #0
copy:   lda     __RAMCODE_LOAD__,x
        sta     __RAMCODE_RUN__,x
        inx
        cpx     #<__RAMCODE_SIZE__
        bne     copy
        jmp     flash
nmi:    rti

        .segment "RAMCODE"
flash:  lda     #0
        sta     $de00
        lda     $8000
        bne     done
        ; sector erase: AA 55 80 AA 55, then 30 into the sector
        jsr     unlock
        lda     #$80
        sta     $8555
        jsr     unlock
        lda     #8
        sta     $de00
        lda     #$30
        sta     $8000
erase:  lda     $8000
        bpl     erase           ; DQ7 is 1 once the cells read $FF
        ldy     #0
prog:   lda     #0
        sta     $de00
        jsr     unlock
        lda     #$a0
        sta     $8555
        lda     #8
        sta     $de00
        lda     text,y
        sta     $8000,y
poll:   lda     $8000,y
        eor     text,y
        bmi     poll            ; DQ7 shows the byte once it is in
        iny
        cpy     #8
        bne     prog
done:   lda     #$a5
        sta     $02
stay:   jmp     stay

unlock: lda     #0
        sta     $de00
        lda     #$aa
        sta     $8555
        lda     #$55
        sta     $82aa
        rts

text:   .byte   "FLASHED!"

        .segment "VECTORS"
        .word   nmi, reset, nmi
