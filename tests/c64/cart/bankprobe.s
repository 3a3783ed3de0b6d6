; Bank-switching probe.  Bank 0 of a banked cartridge: the KERNAL starts
; it through CBM80; it copies $8000-$8FFF to $C000 and runs from there a
; table of steps that the fixture script writes at $8400 (six bytes each):
;   op 0 end, 1 store value at addr, 2 read addr,
;   3 record the bytes at $BFF0 then $9FF0 (in that order: a ROML read
;     may switch ROMH banks), then two bytes of expected values;
; op, addr low, addr high, value, expected $9FF0, expected $BFF0.
; Records go to $0400 as ($9FF0, $BFF0) pairs; $02A7 = $A5 when done.
; The RAM under $9FF0 and $BFF0 holds $EE, so an unmapped ROM shows it.
RUNOFS  = $4000                                 ; $8xxx runs at $Cxxx
TABLE   = $C400
table_p = $fb
result  = $f7

        .segment "CODE"
        .word   cold, cold
        .byte   $c3, $c2, $cd, $38, $30         ; CBM80
cold:   sei
        ldx     #$ff
        txs
        cld
        lda     #0
        sta     $fb
        sta     $fd
        lda     #$80
        sta     $fc
        lda     #$c0
        sta     $fe
        ldx     #16
        ldy     #0
copy:   lda     ($fb),y
        sta     ($fd),y
        iny
        bne     copy
        inc     $fc
        inc     $fe
        dex
        bne     copy
        jmp     run + RUNOFS

run:    lda     #$ee
        sta     $9ff0
        sta     $bff0
        lda     #<TABLE
        sta     table_p
        lda     #>TABLE
        sta     table_p + 1
        lda     #$00
        sta     result
        lda     #$04
        sta     result + 1
next:   ldy     #1
        lda     (table_p),y
        sta     store + 1 + RUNOFS
        sta     load + 1 + RUNOFS
        iny
        lda     (table_p),y
        sta     store + 2 + RUNOFS
        sta     load + 2 + RUNOFS
        iny
        lda     (table_p),y
        tax
        ldy     #0
        lda     (table_p),y
        beq     finish
        cmp     #1
        bne     notstore
        txa
store:  sta     $ffff
        jmp     advance + RUNOFS
notstore:
        cmp     #2
        bne     record
load:   lda     $ffff
        jmp     advance + RUNOFS
record: lda     $bff0
        ldy     #1
        sta     (result),y
        lda     $9ff0
        dey
        sta     (result),y
        clc
        lda     result
        adc     #2
        sta     result
        bcc     advance
        inc     result + 1
advance:
        clc
        lda     table_p
        adc     #6
        sta     table_p
        bcc     next
        inc     table_p + 1
        jmp     next + RUNOFS
finish: lda     #$a5
        sta     $02a7
        lda     #5
        sta     $d020
halt:   jmp     halt + RUNOFS
