; Drive ROM probe: spins the motor, steps out and back to track 18, finds the
; header that matches the 10 GCR bytes at $0200, reads it to $0300 and the
; data block after the next SYNC to $0400-$0544, then measures byte-ready
; with VIA 2 timer 1 in zones 3 and 0 at two polling rates ($0600-$060F).

VIA2 = $1C00

.segment "HEADER"
        .word $C000

.segment "CODE"
reset:  sei
        cld
        ldx #$ff
        txs
        lda #$00
        sta VIA2+3              ; port A in
        lda #$6f
        sta VIA2+2
        lda #$ee                ; CA2 high: byte-ready on; CB2 high: read
        sta VIA2+12
        lda #$44                ; motor on, zone 2, phase 0
        sta VIA2
        jsr delay
        lda #$45                ; phase 1: half track out
        sta VIA2
        jsr delay
        lda #$44                ; phase 0: back on track 18
        sta VIA2
        jsr delay

find:   bit VIA2                ; wait for SYNC (bit 7 low)
        bmi find
        clv
        ldy #0
hb:     bvc hb
        clv
        lda VIA2+1
        sta $0300,y
        iny
        cpy #10
        bne hb
        ldy #9
hc:     lda $0300,y
        cmp $0200,y
        bne find
        dey
        bpl hc

ds:     bit VIA2
        bmi ds
        clv
        ldy #0
d1:     bvc d1
        clv
        lda VIA2+1
        sta $0400,y
        iny
        bne d1
d2:     bvc d2
        clv
        lda VIA2+1
        sta $0500,y
        iny
        cpy #69
        bne d2

        lda #$40                ; timer 1 free running from $FFFF
        sta VIA2+11
        lda #$ff
        sta VIA2+4
        sta VIA2+5
        lda #$ce                ; write mode: no SYNC, a byte-ready per byte
        sta VIA2+12
        lda #$64                ; zone 3
        sta VIA2
        ldx #$00
        jsr fast
        jsr slow
        lda #$04                ; zone 0
        sta VIA2
        jsr fast
        jsr slow
        lda #$ee
        sta VIA2+12
        lda #$aa
        sta $0700
done:   jmp done

; 16 bytes timed with a 3-cycle poll; start and end counts to $0600,x
fast:   clv
f0:     bvc f0
        clv
        lda VIA2+4
        ldy VIA2+5
        sta $0600,x
        tya
        sta $0601,x
        ldy #16
f1:     bvc f1
        clv
        dey
        bne f1
        lda VIA2+4
        ldy VIA2+5
        sta $0602,x
        tya
        sta $0603,x
        inx
        inx
        inx
        inx
        rts

; the same with an 11-cycle poll
slow:   clv
s0:     nop
        nop
        nop
        nop
        bvc s0
        clv
        lda VIA2+4
        ldy VIA2+5
        sta $0600,x
        tya
        sta $0601,x
        ldy #16
s1:     nop
        nop
        nop
        nop
        bvc s1
        clv
        dey
        bne s1
        lda VIA2+4
        ldy VIA2+5
        sta $0602,x
        tya
        sta $0603,x
        inx
        inx
        inx
        inx
        rts

delay:  ldy #0
dl:     nop
        nop
        dey
        bne dl
        rts

irq:    rti

.segment "VECTORS"
        .word irq, reset, irq
